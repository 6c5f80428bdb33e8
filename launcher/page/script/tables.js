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
