// World dialog: deleting the world of the current mode, which the panel
// keeps aside, and restoring a kept one.

const WORLD_FOLDERS = {
  objectif: "Monde objectif (world, world_nether, world_the_end)",
  survie: "Monde survie (survie/world, world_nether, world_the_end)",
};

let worldOpener = null;

function openWorldDialog() {
  const modal = el("wmodal");
  if (!modal.classList.contains("hide")) return;
  worldOpener = document.activeElement;
  drawWorldDialog();
  modal.classList.remove("hide");
  setBehindCard(true);
  // Enter on the focused button cancels: nothing goes by a stray key.
  el("w_cancel").focus();
}

function closeWorldDialog() {
  const modal = el("wmodal");
  if (modal.classList.contains("hide")) return;
  modal.classList.add("hide");
  setBehindCard(false);
  const opener = worldOpener;
  worldOpener = null;
  if (opener && opener.isConnected) opener.focus();
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") closeWorldDialog();
});

function deleteWorld() {
  closeWorldDialog();
  post("delete_world");
}

function restoreWorld(name) {
  closeWorldDialog();
  post("restore_world", { name: name });
}

// Drawn at each reply, shown or not; the list is rewritten only when its
// text changed.
function drawWorldDialog() {
  setText(el("w_what"), st.mode === "survie" ? WORLD_FOLDERS.survie : WORLD_FOLDERS.objectif);
  const html = keptWorldsHtml();
  const box = el("w_kept");
  if (box.drawn !== html) {
    box.innerHTML = html;
    box.drawn = html;
  }
}

// The panel refuses a restore while the server runs; the buttons say so
// before.
function keptWorldsHtml() {
  const kept = list(sup.kept_worlds);
  if (!kept.length) return '<div class="wnone">Aucun monde garde</div>';
  const lock = st.server === "off" ? "" : ' disabled title="Arrete le serveur d&#39;abord"';
  const rows = kept.map((w) => {
    const k = given(w) || {};
    return (
      "<tr><td>" + esc(k.mode) + "</td><td>" + esc(k.time) + "</td><td>" + esc(worldSize(k.size)) + "</td>" +
      '<td><button class="fbtn" data-name="' + escA(k.name) + '" onclick="restoreWorld(this.dataset.name)"' + lock +
      ">Restaurer</button></td></tr>"
    );
  });
  return '<table class="wlist">' + rows.join("") + "</table>";
}

// Bytes in Mo or Go (of 1024), one decimal.
function worldSize(bytes) {
  if (typeof bytes !== "number" || !isFinite(bytes)) return "?";
  const mo = bytes / 1048576;
  return mo >= 1023.95 ? (mo / 1024).toFixed(1) + " Go" : mo.toFixed(1) + " Mo";
}
