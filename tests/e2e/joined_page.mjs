// The panel's page as this checkout's sources make it: launcher/page/panel.html
// with its style and script pieces joined in by the build's own script
// (launcher/page/join_page.cmake). The tests run that script rather than read
// the page of the last build, so that they see an edit of a piece before the
// program is built again; the page test of http_routes.test.mjs checks that
// the program serves this very page.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { REPO_ROOT } from './harness.mjs';

export const PAGE_FOLDER = path.join(REPO_ROOT, 'launcher/page');

let joined;

// The joined page, "%DASH%" still in it, as text (the page is ASCII).
export function joinedPage() {
  if (joined === undefined) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'launcher-page-'));
    try {
      const output = path.join(scratch, 'panel.html');
      execFileSync('cmake', [
        `-DPAGE=${path.join(PAGE_FOLDER, 'panel.html')}`,
        `-DOUTPUT=${output}`,
        '-P', path.join(PAGE_FOLDER, 'join_page.cmake'),
      ], { stdio: ['ignore', 'ignore', 'pipe'] });
      joined = fs.readFileSync(output, 'latin1');
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }
  return joined;
}
