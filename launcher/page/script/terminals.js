// Consoles

// One console after the other, only while they show.
async function refreshTerms() {
  if (view !== "term") return;
  await refreshTerm("server_console", el("term_srv"));
  await refreshTerm("tools_console", el("term_tools"));
}

async function refreshTerm(name, e) {
  let reply;
  try {
    reply = await getText(name, e.tag);
  } catch (err) {
    return; // the console keeps what it shows
  }
  if (!reply) return catchUp(e); // unchanged
  renderTerm(e, reply.text);
  e.tag = reply.tag;
}

// Follows the newest line only when the reader is at the end already, so a
// console scrolled up to read stays where it is.
function renderTerm(e, t) {
  const text = String(t === undefined || t === null ? "" : t);
  if (e.drawn === text) return catchUp(e); // nothing new: a selection being copied stays
  const follow = atEnd(e);
  setFollow(e, follow);
  const lines = text.split("\n");
  const old = e.lines || [];
  const spans = e.spans || (e.spans = []);
  const kept = keptLines(old, lines);
  if (kept > 0) {
    // The stream moved on: its oldest lines went, the ones left keep their
    // elements, and only the new lines are added.
    for (const span of spans.splice(0, old.length - kept)) removeLine(span);
    for (let i = kept; i < lines.length; i += 1) appendLine(e, lines[i]);
    e.behind = Math.max(0, e.behind - (old.length - kept));
  } else {
    // Everything is new: the elements stay and take the new lines. While
    // the console follows its end, the lines above the view wait (catchUp):
    // a fast stream replaces them again before anyone scrolls up to them.
    const from = follow ? Math.max(0, lines.length - linesInView(e)) : 0;
    const behind = e.behind;
    let waiting = false;
    for (let i = 0; i < lines.length; i += 1) {
      if (i >= spans.length) appendLine(e, lines[i]);
      else if (i < from) waiting = waiting || i < behind || old[i] !== lines[i];
      else if (i < behind || old[i] !== lines[i]) drawLine(spans[i], lines[i]);
    }
    for (const span of spans.splice(lines.length)) removeLine(span);
    e.behind = waiting ? from : 0;
  }
  e.lines = lines;
  e.drawn = text;
  if (follow) e.scrollTop = e.scrollHeight;
}

const LINES_PER_BLOCK = 40;

// How many lines at the end can show: a line takes one row at least (the
// console's line height is 1.5 times its font size), and a block's worth
// more covers a short scroll that stays within reach of the end.
function linesInView(e) {
  return Math.ceil(e.clientHeight / (fs * 1.5)) + LINES_PER_BLOCK;
}

// Draws the lines above the view that a following console left waiting,
// so that the console is its text again.
function catchUp(e) {
  for (let i = 0; i < e.behind; i += 1) {
    if (e.spans[i].firstChild.data !== e.lines[i]) drawLine(e.spans[i], e.lines[i]);
  }
  e.behind = 0;
}

function appendLine(e, line) {
  let block = e.lastElementChild;
  if (!block || block.childElementCount >= LINES_PER_BLOCK) {
    block = document.createElement("div");
    e.appendChild(block);
  }
  const span = lineElement(line);
  block.appendChild(span);
  e.spans.push(span);
}

function removeLine(span) {
  const block = span.parentNode;
  span.remove();
  if (!block.firstChild) block.remove();
}

function atEnd(e) {
  return e.scrollHeight - e.scrollTop - e.clientHeight < 40;
}

// A console follows its end while the reader is there; scrolled up, every
// block is laid out exactly again. The blocks that then take their real
// height are above the view or in it: the block at the top of the view
// keeps its place on the screen, so what the reader sees does not move.
function setFollow(e, follow) {
  if (e.classList.contains("follow") === follow) return;
  if (!follow) catchUp(e);
  const top = e.getBoundingClientRect().top;
  const anchor = [...e.children].find((block) => block.getBoundingClientRect().bottom > top);
  const before = anchor ? anchor.getBoundingClientRect().top : 0;
  e.classList.toggle("follow", follow);
  if (anchor) e.scrollTop += anchor.getBoundingClientRect().top - before;
}

const terms = [el("term_srv"), el("term_tools")];
for (const e of terms) {
  e.behind = 0;
  e.classList.add("follow");
  e.addEventListener("scroll", () => setFollow(e, atEnd(e)));
}

// Lines left waiting are drawn before anything can reach them: a click, a
// selection, a copy, a context menu, or a key with Ctrl or Cmd (select all,
// copy, find). A quiet poll draws them too (refreshTerm).
function catchUpAll() {
  for (const e of terms) catchUp(e);
}
for (const type of ["pointerdown", "selectstart", "copy", "contextmenu"]) {
  document.addEventListener(type, catchUpAll, true);
}
document.addEventListener("keydown", (k) => (k.ctrlKey || k.metaKey) && catchUpAll(), true);

// How many lines at the end of `old` begin `lines` when the stream has
// only dropped its oldest lines and added new ones; 0 when none do.
function keptLines(old, lines) {
  for (let from = 0; from < old.length; from += 1) {
    const n = old.length - from;
    if (n > lines.length || old[from] !== lines[0]) continue;
    let i = 1;
    while (i < n && old[from + i] === lines[i]) i += 1;
    if (i === n) return n;
  }
  return 0;
}

function lineElement(line) {
  const span = document.createElement("span");
  span.appendChild(document.createTextNode(""));
  drawLine(span, line);
  return span;
}

// Blanks other than single spaces between words (leading or trailing,
// doubled, tabs) must be kept as they are.
const KEEPS_BLANKS = /^\s|\s$|\s\s|[^\S ]/;

function drawLine(span, line) {
  const c = cls(line);
  if (span.className !== c) span.className = c;
  span.firstChild.data = line;
  const keep = KEEPS_BLANKS.test(line);
  if (span.hasAttribute("data-ws") !== keep) span.toggleAttribute("data-ws", keep);
  // An empty line holds a line break, so that it keeps its row and a
  // copied text keeps the empty line.
  const empty = line === "";
  if (empty !== (span.lastChild.nodeName === "BR")) {
    if (empty) span.appendChild(document.createElement("br"));
    else span.lastChild.remove();
  }
}

function cls(line) {
  const start = line.slice(0, 2);
  if (start === "> ") return "in";
  if (start === ">>" || start === "<<" || start === "!!") return "sys";
  const up = line.toUpperCase();
  if (["/ERROR", " ERROR", "EXCEPTION", "TRACEBACK"].some((w) => up.includes(w))) return "err";
  if (up.includes("/WARN") || up.includes(" WARN")) return "warn";
  return "l";
}

async function sendCmd() {
  const input = el("srv_cmd");
  const cmd = input.value;
  if (!cmd.trim()) return;
  input.value = "";
  remember(cmd);
  await post("send_server", { cmd });
  refreshTerms();
}

// Command history: the last commands sent, oldest first, kept across page
// loads. Up and Down walk through it; the line being typed waits below the
// newest command and comes back when the walk returns there.
const HISTORY_KEY = "termhist";
const HISTORY_MAX = 50;
const cmdHistory = loadHistory();
let historyAt = cmdHistory.length; // at the end: the line being typed
let draft = "";

function cmdKey(e) {
  if (e.key === "Enter") {
    sendCmd();
    return;
  }
  const step = e.key === "ArrowUp" ? -1 : e.key === "ArrowDown" ? 1 : 0;
  if (!step || e.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const to = historyAt + step;
  if (to < 0 || to > cmdHistory.length) return;
  e.preventDefault();
  const input = el("srv_cmd");
  if (historyAt === cmdHistory.length) draft = input.value;
  historyAt = to;
  input.value = to === cmdHistory.length ? draft : cmdHistory[to];
  input.setSelectionRange(input.value.length, input.value.length);
}

// A command repeated right after itself is kept once.
function remember(cmd) {
  if (cmdHistory[cmdHistory.length - 1] !== cmd) cmdHistory.push(cmd);
  cmdHistory.splice(0, cmdHistory.length - HISTORY_MAX);
  historyAt = cmdHistory.length;
  draft = "";
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(cmdHistory));
  } catch (e) {
    // the history still serves this page
  }
}

function loadHistory() {
  try {
    const saved = JSON.parse(localStorage.getItem(HISTORY_KEY));
    if (Array.isArray(saved)) return saved.filter((c) => typeof c === "string").slice(-HISTORY_MAX);
  } catch (e) {
    // no storage, or not ours: an empty history
  }
  return [];
}

function loadFontSize() {
  let size = NaN;
  try {
    size = parseInt(localStorage.getItem("termfs"), 10);
  } catch (e) {
    // no storage: the default size
  }
  return isNaN(size) ? 13 : clampFont(size);
}

function clampFont(size) {
  return Math.min(28, Math.max(9, size));
}

function font(d) {
  fs = clampFont(fs + d);
  try {
    localStorage.setItem("termfs", String(fs));
  } catch (e) {
    // the size still applies to this page
  }
  applyFont();
}

function applyFont() {
  el("term_srv").style.fontSize = fs + "px";
  el("term_tools").style.fontSize = fs + "px";
  el("fsz").textContent = fs + "px";
}
