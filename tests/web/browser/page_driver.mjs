// Drives the page for the end-to-end test, one command per line on standard input, one answer
// line each on standard output:
//   open <url> <certificate.pem>  headless Chromium opens the page, trusting exactly that
//                                 certificate (its public key); "ok" or "error <why>"
//   wait <ms> <js expression>     evaluates it in the page until it is truthy; "ok <ms taken>" or "timeout <last value>"
//   eval <js expression>          awaits it in the page; "value <JSON>"
//   shot <file.png>               a screenshot of the whole page; "ok"
//   shotof <selector> <file.png>  a screenshot of the first element the CSS selector (no spaces)
//                                 finds; "ok", or "error <why>" when none
//   size <width> <height>         the window's size in CSS pixels; "ok"
//   request <json>                an HTTPS request from Node, not the browser: {"url", "method",
//                                 "headers", "body"}; "status <code> <body>" or "error <code>"
//   sync <n>                      "sync <n>"
// Without "open" no browser starts: "request" alone serves the checks from other addresses.
import { X509Certificate, createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

let browser = null;
let page = null;
let profile = null;

function say(line) { process.stdout.write(line.replace(/\n/g, ' ') + '\n'); }

async function open(url, certificate) {
  const { default: puppeteer } = await import('puppeteer-core');
  const key = new X509Certificate(readFileSync(certificate)).publicKey.export({ type: 'spki', format: 'der' });
  const spki = createHash('sha256').update(key).digest('base64');
  profile = mkdtempSync(join(tmpdir(), 'vantlow-chromium-'));
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
      `--ignore-certificate-errors-spki-list=${spki}`],
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  return response && response.ok() ? 'ok' : 'error ' + (response ? response.status() : 'no answer');
}

async function wait(ms, expression) {
  const start = Date.now();
  let last;
  while (Date.now() - start < ms) {
    try { last = await page.evaluate(expression); } catch (e) { last = String(e.message); }
    if (last) return 'ok ' + (Date.now() - start);
    await new Promise((r) => setTimeout(r, 20));
  }
  return 'timeout ' + JSON.stringify(last);
}

function request(spec) {
  return new Promise((resolve) => {
    const req = https.request(spec.url, {
      method: spec.method || 'GET', headers: spec.headers || {}, rejectUnauthorized: false, timeout: 10000,
    }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(`status ${res.statusCode} ${body}`));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve('error ' + (e.code || e.message)));
    if (spec.body) req.write(spec.body);
    req.end();
  });
}

async function run(line) {
  const [command, ...rest] = line.split(' ');
  const arg = rest.join(' ');
  try {
    switch (command) {
      case 'open': return await open(rest[0], rest[1]);
      case 'wait': return await wait(Number(rest[0]), rest.slice(1).join(' '));
      case 'eval': return 'value ' + JSON.stringify(await page.evaluate(arg));
      case 'shot': await page.screenshot({ path: arg, fullPage: true }); return 'ok';
      case 'shotof': {
        const element = await page.$(rest[0]);
        if (!element) return 'error nothing matches ' + rest[0];
        await element.screenshot({ path: rest.slice(1).join(' ') });
        return 'ok';
      }
      case 'size': await page.setViewport({ width: Number(rest[0]), height: Number(rest[1]) }); return 'ok';
      case 'request': return await request(JSON.parse(arg));
      case 'sync': return 'sync ' + arg;
      default: return 'error unknown command ' + command;
    }
  } catch (e) {
    return 'error ' + e.message;
  }
}

const lines = createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on('line', (line) => { queue = queue.then(async () => say(await run(line))); });
lines.on('close', () => {
  queue.then(async () => {
    if (browser) await browser.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    process.exit(0);
  });
});
