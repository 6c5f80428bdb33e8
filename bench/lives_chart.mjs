// How long the analysis view takes to draw the chart of its 40 lives: the
// page of this checkout in headless chromium, served with a report of 40
// lives, the chart drawn anew 200 times at alternating widths (as a window
// being resized asks), each draw laid out before the clock stops.
//
//   node bench/lives_chart.mjs
import { joinedPage } from '../tests/e2e/joined_page.mjs';
import { launchBrowser } from '../tests/e2e/page_helpers.mjs';

const DRAWS = 200;

function report() {
  const lives = [];
  const day = 86400000;
  for (let i = 0; i < 40; i++) {
    const start = new Date(Date.UTC(2025, 0, 1, 19) + i * day);
    const text = (d) => d.toISOString().slice(0, 19).replace('T', ' ');
    lives.unshift({
      id: i + 1, start: text(start), end: i === 39 ? null : text(new Date(start.getTime() + 3 * 3600000)),
      likes: 1000 + i, coins: i === 20 ? 250000 : 500 + 97 * i, gifts: 10, comments: 50, viewers: 80 + i,
      top_donor: 'viewer_' + i, top_coins: 100 + i,
    });
  }
  const empty = ['vip', 'top_likers', 'top_commenters', 'top_gifters', 'top_gifts', 'biggest', 'by_hour', 'recent', 'comments_recent', 'items'];
  return { has_db: true, totals: {}, lives, ...Object.fromEntries(empty.map((k) => [k, []])) };
}

const page_source = joinedPage();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.route('http://panel.invalid/', (r) => r.fulfill({ body: page_source, contentType: 'text/html' }));
  // The route added last is asked first.
  await page.route('**/api/**', (r) => r.fulfill({ body: '{}', contentType: 'application/json' }));
  await page.route('**/api/analyse*', (r) => r.fulfill({ body: JSON.stringify(report()), contentType: 'application/json' }));
  await page.goto('http://panel.invalid/');
  await page.locator('#tab_ana').click();
  await page.locator('.lchart svg').waitFor();
  const lives = report().lives;
  const times = await page.evaluate(
    ({ lives, draws }) => {
      const chart = document.querySelector('.lchart');
      const out = [];
      for (let i = 0; i < draws; i++) {
        chart.style.width = i % 2 ? '900px' : '';
        const begun = performance.now();
        // The page's own drawing, as the view calls it.
        showLivesChart(chart, lives); // eslint-disable-line no-undef
        chart.querySelector('svg').getBoundingClientRect();
        out.push(performance.now() - begun);
      }
      return out;
    },
    { lives, draws: DRAWS },
  );
  const sorted = times.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2);
  console.log(`lives chart, ${lives.length} lives, ${DRAWS} draws: median ${at(0.5)} ms, 95th ${at(0.95)} ms, max ${at(1)} ms`);
} finally {
  await browser.close();
}
