// Analysis view

async function buildAnalyse() {
  const content = el("ana_content");
  let report;
  try {
    report = await getJSON("analyse");
    content.innerHTML = analysisHtml(report && typeof report === "object" ? report : {});
  } catch (e) {
    content.innerHTML = hint("Erreur de lecture.");
    return;
  }
  watchFigures(content);
  for (const name of content.querySelectorAll("[data-p]")) {
    name.onclick = () => openProfile(name.getAttribute("data-p"), name);
    name.onkeydown = (e) => {
      if (e.key === "Enter") openProfile(name.getAttribute("data-p"), name);
    };
  }
  const chart = content.querySelector(".lchart");
  if (chart) showLivesChart(chart, list(report.lives));
}

function analysisHtml(r) {
  const t = r.totals && typeof r.totals === "object" ? r.totals : {};
  let html = statCards([
    [t.events, "Evenements"],
    [t.viewers, "Spectateurs"],
    [t.likes, "Likes"],
    [t.coins, "Pieces"],
    [t.gifts, "Cadeaux"],
    [t.comments, "Commentaires"],
    [t.follows, "Follows"],
    [t.shares, "Partages"],
  ]);
  if (!r.has_db) {
    html += hint(
      "Base <b>tiktok_events.db</b> vide/absente : lance les Tools + un live pour la remplir. " +
        "Les dons VIP viennent de vip_donors.json.",
    );
  }
  html += '<div class="acols">' + rankedBoxes(r) + biggestBox(r.biggest) + "</div>";
  html += hourBox(r.by_hour) + commentsBox(r.comments_recent) + recentBox(r.recent);
  html += livesBox(r.lives) + itemsBox(r.items);
  return html;
}

function rankedBoxes(r) {
  const named = (e) => nameCell(e.name);
  const boxes = [
    ["\u2764 Top likers", r.top_likers, named, (e) => num(e.v) + " likes"],
    ["\u{1F4B0} Top donateurs (VIP)", r.vip, named, (e) => coins(e.coins)],
    // Every gifter of the base goes to the file, not only the fifteen shown.
    ["\u{1F381} Top donateurs (base)", r.top_gifters, named, (e) => coins(e.v),
      list(r.top_gifters).length ? exportButton("gifters") : ""],
    ["\u{1F4AC} Top commentateurs", r.top_commenters, named, (e) => num(e.v) + " msg"],
    ["\u{1F3C6} Cadeaux les plus offerts", r.top_gifts, (e) => cell(esc(e.name === undefined || e.name === null ? "?" : e.name)), (e) => num(e.v) + "x"],
  ];
  return boxes.map(([title, entries, first, value, lead]) => rankedBox(title, list(entries), first, value, lead)).join("");
}

// `lead`, when given, is the box's export button.
function rankedBox(title, entries, first, value, lead) {
  const rows = entries.map((e, i) => row([cell(String(i + 1), ' class="arank"'), first(e), cell(value(e))]));
  return box(title, rows.length ? rows : [row([cell("-")])], undefined, lead, lead ? "xport" : undefined);
}

function biggestBox(entries) {
  const rows = list(entries).map((e) =>
    row([nameCell(e.name), cell(esc(e.gift), ' style="text-align:left;color:var(--mut);font-weight:400"'), cell(coins(e.coins))]),
  );
  return rows.length ? box("\u{1F451} Plus gros dons", rows) : "";
}

function hourBox(entries) {
  const hours = list(entries);
  if (!hours.length) return "";
  const top = Math.max(1, ...hours.map((e) => Number(e.v) || 0));
  const bars = hours.map((e) => {
    const v = Number(e.v) || 0;
    const h = e.h === undefined || e.h === null ? "?" : e.h;
    const height = Math.round((100 * v) / top);
    return '<div class="hbar" style="height:' + height + '%" title="' + escA(h + "h : " + v) + '"><b>' + esc(h) + "</b></div>";
  });
  return (
    '<div class="abox" style="margin:14px 0"><h4>\u{1F551} Activite par heure (0-23h)</h4><div class="hbars">' +
    bars.join("") +
    "</div></div>"
  );
}

// Keeps a box off the one above it; next to the hour box's own margin the
// two collapse into one gap.
const FULL_WIDTH_GAP = "margin-top:14px";

function commentsBox(entries) {
  const rows = list(entries).map((e) =>
    row([cell(esc(shortTs(e.ts)), MUTED_NOWRAP), nameCell(e.viewer), cell(esc(e.message), PLAIN_TEXT)]),
  );
  return rows.length ? box("\u{1F4AC} Commentaires recents", rows, FULL_WIDTH_GAP) : "";
}

function recentBox(entries) {
  const rows = list(entries).map((e) => row([cell(esc(e.ts), MUTED), nameCell(e.viewer), cell(eventText(e, 60), PLAIN_TEXT)]));
  return rows.length ? box("\u{1F4DC} Derniers evenements", rows, FULL_WIDTH_GAP) : "";
}

function livesBox(entries) {
  const lives = list(entries);
  if (!lives.length) return "";
  const rows = lives.map((e, i) => {
    const top = topDonor(e);
    return row([
      cell(esc(shortTs(e.start)), MUTED_NOWRAP),
      cell(duration(e.start, e.end)),
      cell(num(e.likes)),
      cell(coins(e.coins)),
      cell(num(e.gifts)),
      cell(num(e.comments)),
      cell(num(e.viewers)),
      cell(top, ' style="text-align:left;font-weight:400"'),
    ], ' data-live="' + i + '"');
  });
  const header = headerRow(
    ["Debut", "Duree", "Likes", "Pieces", "Cadeaux", "Coms", "Spect.", "Top don"],
    ' style="text-align:left"',
  );
  const chart = lives.length >= 2 ? '<div class="lchart"></div>' : "";
  return box("\u{1F4FA} Statistiques par live", [header, ...rows], FULL_WIDTH_GAP, exportButton("lives") + chart, "llives xport");
}

function topDonor(e) {
  const absent = e.top_donor === undefined || e.top_donor === null || e.top_donor === "";
  return absent ? "-" : esc(e.top_donor) + " (" + num(e.top_coins) + ")";
}

// Chart of the lives: oldest on the left, coins as bars, viewers as a line.
// Coins take a square-root scale, so that one live far above the others
// leaves the small ones visible (half the height is a quarter of the top);
// viewers, which vary less, a linear one of their own, in a band of the
// plot above the tallest bar: the line never crosses a bar. A chart of
// another kind (a viewer's lives in the profile card) draws the bars alone,
// with its own tooltip and click.

const CHART = { left: 48, right: 44, top: 26, bottom: 22, viewerShare: 0.28, gap: 12 };
const LIVES_CHART = { viewers: true, label: "Pieces et spectateurs par live", tip: liveTip, pick: markLive, running: endless };
// One watch of the width per kind of chart: a new drawing replaces the last.
const livesChartWatches = new Map();

function showLivesChart(chart, lives, kind = LIVES_CHART) {
  if (livesChartWatches.has(kind)) livesChartWatches.get(kind).disconnect();
  const oldestFirst = lives.slice().reverse();
  let drawnWidth = -1;
  const draw = () => {
    const width = chart.clientWidth;
    if (width === drawnWidth || width <= 0) return;
    drawnWidth = width;
    chart.innerHTML = livesChartSvg(oldestFirst, width, chart.clientHeight, kind) + '<div class="ltip hide"></div>';
  };
  draw();
  const watch = new ResizeObserver(draw);
  watch.observe(chart);
  livesChartWatches.set(kind, watch);
  const bar = (e) => {
    const hit = e.target.closest && e.target.closest(".lhit");
    return hit && chart.contains(hit) ? hit : null;
  };
  const show = (e) => {
    const hit = bar(e);
    if (hit) showLiveTip(chart, hit, kind.tip(oldestFirst[Number(hit.getAttribute("data-i"))]));
  };
  chart.onmouseover = show;
  chart.addEventListener("focusin", show);
  chart.onmouseleave = () => chart.querySelector(".ltip").classList.add("hide");
  chart.addEventListener("focusout", () => chart.querySelector(".ltip").classList.add("hide"));
  const mark = (e) => {
    const hit = bar(e);
    if (hit && kind.pick) kind.pick(chart, lives.length - 1 - Number(hit.getAttribute("data-i")));
  };
  chart.onclick = mark;
  chart.onkeydown = (e) => {
    if (e.key === "Enter") mark(e);
  };
}

function amount(v) {
  return Number(v) || 0;
}

// A scale end as a short label: 950, 12k, 3.4M.
function shortAmount(v) {
  if (v >= 1e6) return (v / 1e6).toFixed(1).replace(/\.0$/, "") + "M";
  if (v >= 1e4) return Math.round(v / 1e3) + "k";
  return String(Math.round(v));
}

// "JJ/MM" of "YYYY-MM-DD HH:MM:SS".
function dayMonth(ts) {
  if (ts === undefined || ts === null || ts === "") return "";
  const t = String(ts);
  return t.slice(8, 10) + "/" + t.slice(5, 7);
}

function livesChartSvg(lives, width, height, kind) {
  const plotWidth = Math.max(1, width - CHART.left - CHART.right);
  const plotHeight = Math.max(1, height - CHART.top - CHART.bottom);
  const bottom = CHART.top + plotHeight;
  const right = CHART.left + plotWidth;
  // The viewers' band on top, then a gap, then the bars.
  const viewerHeight = kind.viewers ? Math.round(plotHeight * CHART.viewerShare) : 0;
  const viewerBottom = CHART.top + viewerHeight;
  const barTop = kind.viewers ? viewerBottom + CHART.gap : CHART.top;
  const barHeight = Math.max(1, bottom - barTop);
  const topCoins = Math.max(1, ...lives.map((e) => amount(e.coins)));
  const topViewers = Math.max(1, ...lives.map((e) => amount(e.viewers)));
  const slot = plotWidth / lives.length;
  const barWidth = Math.max(2, Math.min(40, slot * 0.64));
  const coinY = (v) => bottom - barHeight * Math.sqrt(amount(v) / topCoins);
  const viewerY = (v) => viewerBottom - (viewerHeight * amount(v)) / topViewers;
  const at = (n) => n.toFixed(1);
  const parts = [
    '<svg width="' + width + '" height="' + height + '" role="img" aria-label="' + kind.label + '">',
    '<defs><linearGradient id="lgrad" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" style="stop-color:var(--acc)"/><stop offset="1" style="stop-color:var(--acc2)"/></linearGradient></defs>',
  ];
  const middle = barTop + barHeight / 2;
  const grid = (y, band) =>
    '<line class="lgrid' + (band ? " " + band : "") + '" x1="' + CHART.left + '" x2="' + right + '" y1="' + at(y) + '" y2="' + at(y) + '"/>';
  if (kind.viewers) parts.push(grid(CHART.top, "lview"), grid(viewerBottom, "lview"));
  for (const y of [barTop, middle, bottom]) parts.push(grid(y));
  const label = (x, y, anchor, text, style) =>
    '<text x="' + at(x) + '" y="' + at(y) + '" text-anchor="' + anchor + '"' + (style ? ' style="' + style + '"' : "") + ">" + esc(text) + "</text>";
  parts.push(
    label(CHART.left - 6, barTop + 4, "end", shortAmount(topCoins), "fill:var(--acc)"),
    label(CHART.left - 6, middle + 4, "end", shortAmount(topCoins / 4), "fill:var(--acc)"),
    label(CHART.left - 6, bottom + 4, "end", "0", "fill:var(--acc)"),
  );
  if (kind.viewers) {
    parts.push(
      label(right + 6, CHART.top + 4, "start", shortAmount(topViewers), "fill:var(--gold)"),
      label(right + 6, viewerBottom + 4, "start", "0", "fill:var(--gold)"),
    );
  }
  parts.push(label(CHART.left, 12, "start", "Pieces (echelle racine)", "fill:var(--acc)"));
  if (kind.viewers) parts.push(label(right, 12, "end", "Spectateurs", "fill:var(--gold)"));
  parts.push(label(CHART.left, bottom + 16, "start", dayMonth(lives[0].start)));
  if (lives.length > 1) parts.push(label(right, bottom + 16, "end", dayMonth(lives[lives.length - 1].start)));
  const points = [];
  lives.forEach((e, i) => {
    const center = CHART.left + slot * (i + 0.5);
    const top = Math.min(coinY(e.coins), bottom - 1);
    const running = kind.running(e);
    parts.push(
      '<rect class="lbar' + (running ? " run" : "") + '" x="' + at(center - barWidth / 2) + '" y="' + at(top) +
        '" width="' + at(barWidth) + '" height="' + at(bottom - top) + '" rx="2"/>',
    );
    points.push(at(center) + "," + at(viewerY(e.viewers)));
  });
  if (kind.viewers) {
    parts.push('<polyline class="lline" points="' + points.join(" ") + '"/>');
    for (const point of points) {
      const [x, y] = point.split(",");
      parts.push('<circle class="lpt" cx="' + x + '" cy="' + y + '" r="3"/>');
    }
  }
  lives.forEach((e, i) => {
    parts.push(
      '<rect class="lhit" data-i="' + i + '" tabindex="0" x="' + at(CHART.left + slot * i) + '" y="' + CHART.top +
        '" width="' + at(slot) + '" height="' + at(plotHeight) + '"/>',
    );
  });
  parts.push("</svg>");
  return parts.join("");
}

function endless(e) {
  return e.end === undefined || e.end === null || e.end === "";
}

// "JJ/MM HH:MM" of a live's start, "-" without one.
function liveStart(e) {
  return e.start === undefined || e.start === null ? "-" : dayMonth(e.start) + " " + String(e.start).slice(11, 16);
}

// A figure of a tooltip, "-" when it is missing.
function tipFigure(v) {
  return v === undefined || v === null || v === "" ? "-" : esc(v);
}

function liveTip(e) {
  return [
    "<b>" + esc(liveStart(e)) + "</b>",
    "Duree : " + esc(duration(e.start, e.end)),
    "Pieces : " + (tipFigure(e.coins) === "-" ? "-" : coins(e.coins)),
    "Spectateurs : " + tipFigure(e.viewers),
    "Likes : " + tipFigure(e.likes),
    "Top don : " + topDonor(e),
  ].join("<br>");
}

function showLiveTip(chart, hit, html) {
  const tip = chart.querySelector(".ltip");
  tip.innerHTML = html;
  tip.classList.remove("hide");
  // Beside the live's slot, on the side with room, so the bar stays seen.
  const slot = hit.getBoundingClientRect();
  const area = chart.getBoundingClientRect();
  const after = slot.right - area.left + 6;
  const before = slot.left - area.left - 6 - tip.offsetWidth;
  tip.style.left = Math.max(0, after + tip.offsetWidth <= area.width ? after : before) + "px";
  tip.style.top = CHART.top + "px";
}

// Marks the table row of lives[index] and brings it to the middle of the view.
function markLive(chart, index) {
  const table = chart.closest(".abox").querySelector("table");
  for (const marked of table.querySelectorAll("tr.lmark")) marked.classList.remove("lmark");
  const row = table.querySelector('tr[data-live="' + index + '"]');
  if (!row) return;
  row.classList.add("lmark");
  row.scrollIntoView({ block: "center" });
}

function itemsBox(entries) {
  const items = list(entries);
  if (!items.length) return "";
  const rows = items.map((e) => {
    const hard = typeof e.avg_win === "number" && e.avg_win >= 240;
    return row([
      cell(esc(e.name === undefined || e.name === null ? "?" : e.name)),
      cell(num(e.wins)),
      cell(num(e.miss), ' style="color:var(--red)"'),
      cell(num(e.skips), MUTED),
      cell(winTime(e.avg_win), hard ? ' style="color:var(--red);font-weight:800"' : ""),
    ]);
  });
  const header = headerRow(["Item", "Reussis", "Rates", "Skip", "Temps moy. reussite"]);
  return box("\u{1F3AF} Items les plus durs (temps de reussite proche des 5 min)", [header, ...rows], FULL_WIDTH_GAP);
}

// Month-day and hours:minutes of "YYYY-MM-DD HH:MM:SS".
function shortTs(ts) {
  return ts === undefined || ts === null ? "" : String(ts).slice(5, 16);
}

function localTime(ts) {
  return new Date(String(ts).replace(" ", "T")).getTime();
}

function duration(start, end) {
  if (end === undefined || end === null || end === "") return "en cours";
  const ms = localTime(end) - localTime(start);
  if (isNaN(ms)) return "-";
  const m = Math.max(0, Math.round(ms / 60000));
  return m < 60 ? m + " min" : Math.floor(m / 60) + "h" + (m % 60);
}

function winTime(v) {
  if (v === undefined || v === null) return "-";
  const s = Math.round(v);
  if (v < 60) return s + "s";
  return Math.floor(s / 60) + "m" + String(s % 60).padStart(2, "0");
}
