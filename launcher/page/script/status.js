// Status poll. Polls are not chained: a slow reply never delays the next
// poll, and each reply is applied when it comes.

async function tick() {
  pollSupervision();
  let reply;
  try {
    reply = await getJSON("status");
  } catch (e) {
    return; // the page keeps showing the last state it got
  }
  if (!reply || typeof reply !== "object") return;
  st = reply;
  setDot(el("d_srv"), st.server);
  setDot(el("d_tools"), st.tools);
  srvBtn(el("b_obj"), "objectif", "Serveur objectif");
  srvBtn(el("b_surv"), "survie", "Serveur survie");
  btn(el("b_tools"), st.tools, "Dashboard");
  el("srv_cmd").disabled = st.server === "off";
  setText(el("tag_srv"), serverTag());
  setText(el("tag_tools"), st.tools === "on" ? "en ligne" : "hors ligne");
  syncDash();
  drawWorldDialog();
  refreshTerms();
}

function setDot(dot, state) {
  const look = state === "on" ? "on" : state === "starting" ? "warn" : "off";
  const want = "dot " + look;
  if (dot.className !== want) dot.className = want;
}

function setButton(b, style, text, enabled) {
  if (b.className !== style) b.className = style;
  setText(b, text);
  b.disabled = !enabled;
  b.style.opacity = enabled ? "1" : "0.4";
}

// While the server runs, the button of its mode stops it and the other
// mode's button is a dimmed, disabled start button. While it is stopped,
// the button of the current mode is marked: the world "Monde" deletes.
function srvBtn(b, mode, label) {
  const running = st.server === "starting" || st.server === "on";
  const current = !running && st.mode === mode ? "true" : null;
  if (b.getAttribute("aria-current") !== current) {
    if (current) b.setAttribute("aria-current", current);
    else b.removeAttribute("aria-current");
  }
  if (!running) {
    setButton(b, "gr", "\u25B6 " + label, true);
  } else if (st.mode === mode) {
    setButton(b, "rd", "\u25A0 " + label + (st.server === "starting" ? " ..." : ""), true);
  } else {
    setButton(b, "gr", "\u25B6 " + label, false);
  }
}

function btn(b, state, label) {
  if (state === "on") setButton(b, "rd", "\u25A0 " + label, true);
  else setButton(b, "gr", "\u25B6 " + label, true);
}

function serverTag() {
  if (st.server === "on") return "en ligne (" + (st.mode === "survie" ? "survie" : "objectif") + ")";
  if (st.server === "starting") return "demarrage...";
  return "hors ligne";
}

// The frame is loaded once when the dashboard comes up and blanked when it
// goes; polls never reload it. The dashboard may still be starting at the
// first load, so a second load follows if its view shows by then.
function syncDash() {
  const frame = el("dash");
  if (st.dashboard === true && !dashLoaded) {
    frame.src = DASH;
    frame.classList.remove("hide");
    el("ph").classList.add("hide");
    dashLoaded = true;
    dashTimer = setTimeout(() => {
      dashTimer = null;
      if (dashLoaded && view === "dash") frame.src = DASH + "?t=" + Date.now();
    }, 900);
  } else if (st.dashboard === false && dashLoaded) {
    frame.classList.add("hide");
    el("ph").classList.remove("hide");
    frame.src = "about:blank";
    dashLoaded = false;
    // The pending second load belonged to the dashboard just unloaded.
    clearTimeout(dashTimer);
    dashTimer = null;
  }
}

// Header buttons. They decide from the last status reply, and switch to
// the consoles at once when they start something.

function toggleServer(m) {
  if (st.server !== "off") {
    post("stop_server");
  } else {
    post(m === "survie" ? "start_survie" : "start_objectif");
    setView("term");
  }
}

function toggleTools() {
  if (st.tools === "off") {
    post("start_tools");
    setView("term");
  } else {
    post("stop_tools");
  }
}

function objectiveWin() {
  post("objective_window");
}

// Asks first, in a dialog of the page (see the world dialog below).
function delWorld() {
  openWorldDialog();
}

function shortcut() {
  post("add_shortcut");
}
