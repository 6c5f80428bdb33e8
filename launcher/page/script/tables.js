// Pieces shared by the analysis view and the profile card

const COIN = " \u{1FA99}";
// Last cells default to right-aligned bold gold; these undo parts of it.
const MUTED = ' style="color:var(--mut)"';
const MUTED_NOWRAP = ' style="color:var(--mut);white-space:nowrap"';
const PLAIN_TEXT = ' style="text-align:left;font-weight:400;color:var(--fg)"';

function hint(html) {
  return '<div class="hint">' + html + "</div>";
}

function list(x) {
  return Array.isArray(x) ? x : [];
}

// A count or amount as the report gives it; absent or null shows 0.
function num(v) {
  return esc(v === undefined || v === null ? 0 : v);
}

function coins(v) {
  return num(v) + COIN;
}

// The first n characters, never cutting a character in two.
function cut(text, n) {
  return Array.from(String(text === undefined || text === null ? "" : text)).slice(0, n).join("");
}

function statCards(cards) {
  const html = cards.map(([v, label]) => '<div class="acard"><div class="v">' + num(v) + '</div><div class="l">' + label + "</div></div>");
  return '<div class="astat">' + html.join("") + "</div>";
}

// The font sizes of a card's figure, largest first: a figure too wide for its
// card at one size takes the next.
const FIGURE_SIZES = [26, 22, 19, 16, 14, 12];

function fitFigures(cards) {
  for (const figure of cards.querySelectorAll(".acard .v")) {
    if (figure.clientWidth <= 0) continue; // hidden: fitted when it shows
    let size = 0;
    figure.style.fontSize = "";
    while (figure.scrollWidth > figure.clientWidth && size + 1 < FIGURE_SIZES.length) {
      figure.style.fontSize = FIGURE_SIZES[++size] + "px";
    }
  }
}

// Fits the figures of the cards under `root` now and whenever their width
// changes (a window resized, a view shown). One watch per root: a new
// drawing of the root replaces the watch of the last.
const figureWatches = new Map();

function watchFigures(root) {
  if (figureWatches.has(root)) figureWatches.get(root).disconnect();
  const widths = new Map();
  const watch = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const width = entry.contentRect.width;
      if (widths.get(entry.target) === width) continue;
      widths.set(entry.target, width);
      fitFigures(entry.target);
    }
  });
  for (const cards of root.querySelectorAll(".astat")) {
    fitFigures(cards);
    watch.observe(cards);
  }
  figureWatches.set(root, watch);
}

// `lead` comes between the title and the table; `kind` is a class of the box.
function box(title, rows, style, lead, kind) {
  const classes = "abox" + (kind ? " " + kind : "");
  const styled = style ? ' style="' + style + '"' : "";
  return '<div class="' + classes + '"' + styled + "><h4>" + title + "</h4>" + (lead || "") + "<table>" + rows.join("") + "</table></div>";
}

function row(cells, attrs) {
  return "<tr" + (attrs || "") + ">" + cells.join("") + "</tr>";
}

function cell(html, attrs) {
  return "<td" + (attrs || "") + ">" + html + "</td>";
}

// Header cells are plain cells of a dimmed row, so the last one keeps the
// last-cell look unless lastAttrs changes it.
function headerRow(labels, lastAttrs) {
  const cells = labels.map((l, i) => cell(l, i === labels.length - 1 ? lastAttrs : ""));
  return '<tr style="color:var(--mut);font-size:11px">' + cells.join("") + "</tr>";
}

function nameCell(name) {
  const absent = name === undefined || name === null;
  // A name can be reached with the keyboard, and the profile card gives
  // the focus back to it when it closes.
  const focusable = absent || name === "" ? "" : ' tabindex="0"';
  return '<td class="clk" data-p="' + escA(absent ? "" : name) + '"' + focusable + ">" + esc(absent ? "?" : name) + "</td>";
}

function eventText(e, maxChars) {
  if (e.kind === "gift") return "cadeau " + esc(e.gift) + " (" + coins(e.coins) + ")";
  if (e.kind === "like") return "+" + num(e.count) + " likes";
  if (e.kind === "comment") return esc(cut(e.message, maxChars));
  return esc(e.kind === undefined || e.kind === null ? "?" : e.kind);
}
