// The live card above the dashboard frame: the live under way beside the
// previous live of the account at the same time into it, and how long ago
// the bot's last event came. Asked every 5 s while the dashboard view is
// shown, never while it is hidden.

const LIVE_CARD_EVERY_MS = 5000;
// Seconds without an event, while the live is open, before the line turns
// orange, then red with a hint.
const QUIET_WARN_S = 120;
const QUIET_ALERT_S = 300;

let liveCardTimer = null;
let liveCardAsking = false;

function liveCardWanted() {
  return view === "dash" && !document.hidden;
}

// Starts or stops the refreshes as the view is shown or hidden.
function syncLiveCard() {
  if (liveCardWanted()) {
    if (liveCardTimer === null) {
      liveCardTimer = setInterval(refreshLiveCard, LIVE_CARD_EVERY_MS);
      refreshLiveCard();
    }
  } else if (liveCardTimer !== null) {
    clearInterval(liveCardTimer);
    liveCardTimer = null;
  }
}

async function refreshLiveCard() {
  if (liveCardAsking) return;
  liveCardAsking = true;
  try {
    renderLiveCard(await getJSON("live_card"));
  } catch (e) {
    // The card stays as it was; the next refresh asks again.
  } finally {
    liveCardAsking = false;
  }
}

// "+12 %" or "-8 %" from the previous live's figure; nothing without one.
function liveCardChange(now, before) {
  if (typeof now !== "number" || typeof before !== "number" || before === 0) return "";
  const change = Math.round(((now - before) / before) * 100);
  return (change < 0 ? "-" : "+") + Math.abs(change) + " %";
}

function liveCardDuration(seconds) {
  if (typeof seconds !== "number") return "?";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes + " min";
  return Math.floor(minutes / 60) + " h " + String(minutes % 60).padStart(2, "0");
}

function liveCardFigure(key, label, live, previous) {
  const change = previous ? liveCardChange(live[key], previous[key]) : "";
  const look = change.startsWith("-") ? "down" : "up";
  return (
    '<span class="lc_fig" data-k="' + key + '"><i>' + label + "</i> <b>" + num(live[key]) + "</b>" +
    (change ? ' <em class="' + look + '">' + change + "</em>" : "") + "</span>"
  );
}

function liveCardQuiet(card) {
  const last = card.last_event;
  if (!last || typeof last.age_s !== "number") return "";
  const age = last.age_s;
  const open = card.live && card.live.open;
  const level = open && age >= QUIET_ALERT_S ? "alert" : open && age >= QUIET_WARN_S ? "warn" : "";
  const hint =
    level === "alert"
      ? ' <span class="lc_hint">&#x2014; le bot ne recoit peut-etre plus rien : verifie sa connexion au live</span>'
      : "";
  return '<span id="lc_quiet" class="lc_quiet ' + level + '">Dernier evenement il y a ' + age + " s" + hint + "</span>";
}

function renderLiveCard(card) {
  const strip = el("lcard");
  let html = "";
  if (card && card.show) {
    if (card.error) {
      html = '<span class="lc_line">Carte du live indisponible : ' + esc(card.error) + "</span>";
    } else if (!card.has_db) {
      html = '<span class="lc_line">Pas encore de base d\'evenements (tiktok_events.db)</span>';
    } else if (!card.live) {
      html = '<span class="lc_line">Aucun live enregistre pour l\'instant</span>' + liveCardQuiet(card);
    } else {
      const live = card.live;
      const previous = card.previous;
      const top = list(live.top)
        .map((g) => esc(g.name) + " " + num(g.coins) + COIN)
        .join(", ");
      html =
        '<span class="lc_title">' + (live.open ? "&#x1F534; Live en cours" : "Dernier live") + " <b>" + liveCardDuration(live.duration_s) + "</b></span>" +
        liveCardFigure("coins", "Coins", live, previous) +
        liveCardFigure("gifts", "Cadeaux", live, previous) +
        liveCardFigure("likes", "Likes", live, previous) +
        liveCardFigure("comments", "Commentaires", live, previous) +
        liveCardFigure("viewers", "Spectateurs", live, previous) +
        '<span class="lc_top"><i>Top</i> ' + (top || "&#x2014;") + "</span>" +
        liveCardQuiet(card);
    }
  }
  if (strip.innerHTML !== html) strip.innerHTML = html;
  strip.classList.toggle("hide", html === "");
}

document.addEventListener("visibilitychange", syncLiveCard);
