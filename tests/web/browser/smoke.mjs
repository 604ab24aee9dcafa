// Self-check of the browser test peer: Debian's Chromium, headless, through puppeteer-core,
// loads a page and prints its title. Run by hand after scripts/deps:
//   node tests/web/browser/smoke.mjs        prints "Vantlow browser peer" and exits 0
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

// Everything Chromium would fetch or start on its own is off, so a test sees only its page.
const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const profile = mkdtempSync(join(tmpdir(), 'vantlow-chromium-'));
let browser;
try {
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...chromiumArgs, `--user-data-dir=${profile}`],
  });
  const page = await browser.newPage();
  await page.goto('data:text/html,<title>Vantlow browser peer</title><p>ok</p>');
  console.log(await page.title());
} finally {
  await browser?.close();
  rmSync(profile, { recursive: true, force: true });
}
