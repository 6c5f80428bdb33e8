// CSV exports. The panel writes the file itself, under exports/ in its own
// folder, and answers its whole path: the page shows it in the message line
// and under the box's title, where it stays to be read or copied. Nothing of
// the file passes through the page, so no window needs a download of its own.

// The "Exporter" button of a box and the line where its answer shows. `what`
// names the table; `name` is the viewer whose gifts a profile exports.
function exportButton(what, name) {
  const named = name === undefined || name === null ? "" : ' data-name="' + escA(name) + '"';
  return (
    '<button class="fbtn xbtn" data-export="' + escA(what) + '"' + named +
    ' title="Ecrire un fichier CSV dans le dossier exports du panneau">Exporter</button>' +
    '<div class="xpath hide"></div>'
  );
}

async function exportCsv(button) {
  const data = { what: button.getAttribute("data-export") };
  if (button.hasAttribute("data-name")) data.name = button.getAttribute("data-name");
  button.disabled = true;
  const reply = await post("export_csv", data);
  button.disabled = false;
  const line = button.parentElement && button.parentElement.querySelector(".xpath");
  if (!line) return;
  const answered = reply && typeof reply === "object" && typeof reply.msg === "string";
  line.textContent = answered ? reply.msg : "Erreur";
  line.classList.toggle("bad", !(answered && reply.ok === true));
  line.classList.remove("hide");
}

// One listener for every button, whenever its box was drawn.
document.addEventListener("click", (e) => {
  const button = e.target.closest && e.target.closest("button[data-export]");
  if (button && !button.disabled) exportCsv(button);
});
