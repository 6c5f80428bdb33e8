// Supervision: what the panel did or waits for on its own (a restart to
// come or given up, an EULA to accept, a low disk) and the worlds it kept.

let sup = {};

// Replies may come back out of order: an older one never replaces what a
// newer one showed.
let supAsked = 0;
let supShown = 0;

async function pollSupervision() {
  const asked = ++supAsked;
  let reply;
  try {
    reply = await getJSON("supervision");
  } catch (e) {
    return; // the banners keep what they show
  }
  if (!reply || typeof reply !== "object" || Array.isArray(reply) || asked < supShown) return;
  supShown = asked;
  sup = reply;
  drawBanners();
  drawWorldDialog();
}

function given(v) {
  return v && typeof v === "object" ? v : null;
}

function textOf(v) {
  return v === undefined || v === null ? "" : String(v);
}

function showIf(e, shown) {
  if (e.classList.contains("hide") === shown) e.classList.toggle("hide", !shown);
}

function drawBanners() {
  restartBanner(el("ban_srv"), sup.server, "Le serveur");
  restartBanner(el("ban_tools"), sup.tools, "Le bot");
  const eula = given(sup.eula);
  showIf(el("ban_eula"), !!eula);
  if (eula) {
    setText(el("eula_text"), "Le serveur demande d'accepter l'EULA (" + textOf(eula.file) + ")");
    const address = textOf(eula.address);
    setText(el("eula_addr"), address);
    showIf(el("eula_addr"), address !== "");
  }
  const disk = given(sup.disk_low);
  showIf(el("ban_disk"), !!disk);
  if (disk) {
    const free = typeof disk.free_mb === "number" ? String(Math.round(disk.free_mb)) : "?";
    setText(el("ban_disk").firstChild, "Espace disque faible : " + free + " Mo libres sur le volume du panneau (moins de 1 Go)");
  }
}

// A restart to come shows its countdown and can be cancelled; one given up
// shows in red, without a button.
function restartBanner(ban, state, who) {
  const s = given(state) || {};
  const pending = typeof s.restart_in === "number";
  const gaveUp = !pending && s.gave_up === true;
  showIf(ban, pending || gaveUp);
  if (!pending && !gaveUp) return;
  if (ban.classList.contains("bad") !== gaveUp) ban.classList.toggle("bad", gaveUp);
  showIf(ban.querySelector("button"), pending);
  const text = pending
    ? who + " s'est arrete seul : redemarrage automatique dans " + Math.max(0, Math.ceil(s.restart_in)) + " s"
    : who + " a plante 4 fois en 10 min : redemarrage automatique abandonne. Relance-le a la main.";
  setText(ban.firstChild, text);
}

function cancelRestart() {
  post("cancel_restart");
}

// The server starts again once the EULA is accepted: its console shows.
function acceptEula() {
  post("accept_eula");
  setView("term");
}
