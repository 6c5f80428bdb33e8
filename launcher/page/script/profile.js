// Profile card

// Counts the openings, so that a late reply for an earlier name never
// fills the card of a later one.
let profileAsked = 0;

// The element that had the focus when the card opened; it gets it back.
let profileOpener = null;

async function openProfile(n, opener) {
  if (!n) return;
  const asked = ++profileAsked;
  const modal = el("pmodal");
  if (modal.classList.contains("hide")) {
    profileOpener = opener || document.activeElement;
    modal.classList.remove("hide");
    setBehindCard(true);
    el("pcard").focus();
  }
  el("pname").textContent = "@" + n;
  const body = el("pbody");
  body.innerHTML = hint("Chargement...");
  let html;
  let p = {};
  try {
    const reply = await getJSON("profile?name=" + encodeURIComponent(n));
    if (reply && typeof reply === "object") p = reply;
    html = profileHtml(p);
  } catch (e) {
    html = hint("Erreur");
  }
  if (asked === profileAsked) {
    body.innerHTML = html;
    watchFigures(body);
    const chart = body.querySelector(".lchart");
    if (chart) showLivesChart(chart, list(p.last_lives), VIEWER_LIVES_CHART);
  }
}

function closeProfile() {
  const modal = el("pmodal");
  if (modal.classList.contains("hide")) return;
  modal.classList.add("hide");
  setBehindCard(false);
  const opener = profileOpener;
  profileOpener = null;
  if (opener && opener.isConnected) opener.focus();
}

// While the card shows, nothing behind it takes the focus, a click or a key.
function setBehindCard(inert) {
  for (const part of document.querySelectorAll("body > .bar, body > .bans, body > .main")) part.inert = inert;
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !el("pmodal").classList.contains("hide")) closeProfile();
});

function profileHtml(p) {
  if (!p.found && !p.vip_coins) return hint("Aucune donnee pour ce profil dans la base.");
  const s = p.summary && typeof p.summary === "object" ? p.summary : {};
  const orAsk = (v) => (v === undefined || v === null || v === "" ? "?" : esc(v));
  const day = (v) => (v === undefined || v === null || v === "" ? "?" : esc(String(v).slice(0, 10)));
  let html = statCards([
    [s.likes, "Likes"],
    [p.vip_coins ? p.vip_coins : s.coins, "Pieces (VIP)"],
    [s.gifts, "Cadeaux"],
    [s.comments, "Commentaires"],
    [s.follows, "Follows"],
    [s.days, "Jours actifs"],
  ]);
  html += hint(
    "Compte : <b>" + orAsk(s.account) + "</b> \u00B7 vu du <b>" + day(s.first) + "</b> au <b>" + day(s.last) +
      "</b> \u00B7 total pieces base : <b>" + coins(s.coins || 0) + "</b>",
  );
  html += historyBox(p, s);
  const gifts = list(p.gifts).map((g) =>
    row([cell(esc(g.name)), cell("x" + num(g.count), ' style="text-align:right;color:var(--mut)"'), cell(coins(g.coins))]),
  );
  if (gifts.length) html += box("\u{1F381} Ses cadeaux", gifts, "margin-top:12px", exportButton("viewer", p.name), "xport");
  const actions = list(p.recent).map((e) =>
    row([cell(esc(e.ts), MUTED_NOWRAP), cell(eventText(e, 70), ' style="text-align:left;font-weight:400"')]),
  );
  if (actions.length) html += box("\u{1F4DC} Ses dernieres actions", actions, "margin-top:12px");
  return html;
}

// The viewer's coins in each of their latest lives: the lives chart of the
// analysis view, bars alone.
const VIEWER_LIVES_CHART = {
  viewers: false,
  label: "Pieces par live",
  tip: viewerLiveTip,
  pick: null,
  // A live that the lives table does not list has neither start nor end: it
  // is not known to be running.
  running: (e) => !(e.start === undefined || e.start === null) && endless(e),
};

// When the viewer first and last came, how many lives they attended, and
// the chart; nothing from a program that does not list lives.
function historyBox(p, s) {
  if (!p.found || p.lives_attended === undefined) return "";
  const given = (v) => (v === undefined || v === null || v === "" ? "?" : esc(v));
  const rows = [
    row([cell("Premiere visite"), cell(given(s.first))]),
    row([cell("Derniere visite"), cell(given(s.last))]),
    row([cell("Lives suivis"), cell(num(p.lives_attended))]),
  ];
  const chart = list(p.last_lives).length ? '<div class="lchart phist"></div>' : "";
  return box("\u{1F4FA} Ses lives", rows, "margin-top:12px", chart);
}

function viewerLiveTip(e) {
  return [
    "<b>" + esc(liveStart(e)) + "</b>",
    "Live #" + tipFigure(e.id),
    "Duree : " + (e.start === undefined || e.start === null ? "-" : esc(duration(e.start, e.end))),
    "Pieces : " + coins(e.coins),
  ].join("<br>");
}
