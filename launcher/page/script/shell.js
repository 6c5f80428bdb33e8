const DASH = "%DASH%";
let st = { server: "off", tools: "off", mode: "objectif" };
let view = "dash";

// Console font size in px, kept across page loads.
let fs = loadFontSize();
applyFont();

let dashLoaded = false;
let dashTimer = null;

function el(id) {
  return document.getElementById(id);
}

// Writes only a changed text, so a steady state never touches the page.
function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

// Requests to the panel

async function getJSON(name) {
  const r = await fetch("/api/" + name);
  return r.json();
}

// A text with the tag of its state. Given the tag of the state the caller
// holds, the panel answers 304 and this gives null while nothing changed.
async function getText(name, heldTag) {
  const headers = heldTag ? { "If-None-Match": heldTag } : {};
  const r = await fetch("/api/" + name, { cache: "no-store", headers });
  const text = await r.text(); // read even when empty, so the request ends as done
  return r.status === 304 ? null : { text, tag: r.headers.get("ETag") };
}

// Never rejects: a failure shows "Erreur" and gives undefined. The message
// of a refusal ("ok" false) shows as one.
async function post(name, data) {
  try {
    const opts = { method: "POST", headers: { "Content-Type": "application/json" } };
    if (data) opts.body = JSON.stringify(data);
    const r = await fetch("/api/" + name, opts);
    const reply = await r.json();
    if (reply && typeof reply === "object" && "msg" in reply) setMsg(reply.msg, reply.ok !== false);
    return reply;
  } catch (e) {
    setMsg("Erreur", false);
  }
}

// Shows a message, in red when `ok` is false. Each showing has its own
// timer, which clears the line only if nothing different has replaced the
// text meanwhile.
function setMsg(text, ok = true) {
  if (text === undefined || text === null) return;
  const line = el("msg");
  const shown = String(text);
  line.textContent = shown;
  line.title = shown;
  line.classList.toggle("bad", !ok);
  setTimeout(() => {
    if (line.textContent === shown) {
      line.textContent = "";
      line.removeAttribute("title");
      line.classList.remove("bad");
    }
  }, 4000);
}

// Views

const VIEWS = {
  dash: { tab: "tab_dash", pane: "view_dash" },
  ana: { tab: "tab_ana", pane: "view_analyse" },
  term: { tab: "tab_term", pane: "view_term" },
};

function setView(k) {
  view = k;
  for (const key in VIEWS) {
    el(VIEWS[key].tab).classList.toggle("on", key === k);
    el(VIEWS[key].pane).classList.toggle("hide", key !== k);
  }
  if (k === "dash" && dashLoaded) reloadDash();
  if (k === "ana") buildAnalyse();
  syncLiveCard();
}

// A new query each time, so the frame fetches the dashboard instead of
// taking it from a cache.
function reloadDash() {
  if (dashLoaded) {
    el("dash").src = DASH + "?t=" + Date.now();
  } else {
    setMsg("Dashboard hors ligne", false);
  }
}

// Escaping

function esc(s) {
  return String(s === undefined || s === null ? "" : s)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
}

function escA(s) {
  return esc(s).replace(/"/g, "&quot;");
}
