// End-to-end tests of the control UI in headless Chromium, through the app
// gateway stand-in and the real agent. Started by scripts/test-ui.sh.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startDockerEngine, startRelay } from './fakes.mjs';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const UI_URL = env('UI_URL'); // ends with "/app/qav-fnos-agent/"
const ROOTS = env('UI_ROOTS').split(':');
const FLAG_FILE = env('UI_FLAG_FILE');
const SHOTS = env('UI_SCREENSHOTS');
const TIMEOUT = 15000;

const engine = await startDockerEngine(env('UI_DOCKER_SOCKET'));
const relay = await startRelay();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  // Playwright gives every launch a fresh temporary --user-data-dir.
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

// Waits for a condition the browser cannot signal (files written by the agent).
async function until(what, cond) {
  const end = Date.now() + TIMEOUT;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const readFlag = () => (fs.existsSync(FLAG_FILE) ? fs.readFileSync(FLAG_FILE, 'utf8') : undefined);

// Every test gets a fresh page; console errors and CSP violations fail it.
// allowStatus lists HTTP statuses the test provokes on purpose (Chromium logs them).
async function withPage(fn, { viewport = { width: 1280, height: 800 }, allowStatus = [] } = {}) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  context.setDefaultTimeout(TIMEOUT);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const expected = allowStatus.some((s) => m.text().includes(`status of ${s} `));
    if (!expected) problems.push(`console error: ${m.text()}`);
  });
  await page.exposeBinding('__cspViolation', (_src, text) => problems.push(`CSP violation: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  try {
    await fn(page);
  } finally {
    await context.close();
  }
  assert.deepEqual(problems, []);
}

const nav = (page, name) => page.click(`#nav a[data-page="${name}"]`);
const text = (page, sel) => page.locator(sel).innerText();

// Each page's own sign that its data arrived.
const ready = {
  overview: (p) => p.locator('#status-facts dd', { hasText: '0.3.0' }).waitFor(),
  docker: (p) => p.locator('#containers tr[data-id]').first().waitFor(),
  files: (p) => p.locator('#entries a.dir').first().waitFor(),
  audit: (p) => p.locator('#audit-rows tr').first().waitFor(),
  logs: (p) => p.locator('#log', { hasText: 'fnOS control UI on Unix socket' }).waitFor(),
};

const tests = [
  ['every section loads and the language switch is remembered', async () => withPage(async (page) => {
    // Without the trailing slash the agent redirects; the stand-in keeps Location relative.
    await page.goto(UI_URL.replace(/\/$/, ''));
    assert.equal(page.url(), UI_URL);
    await ready.overview(page);
    assert.match(await text(page, '#status-facts'), /运行中/);
    assert.match(await text(page, '#roots'), new RegExp(ROOTS[0]));
    // The MCP address is the agent's bound port, and it really is the endpoint
    // (it asks for the token, which the page never shows).
    const mcpUrl = await page.locator('#mcp-url', { hasText: /^http:\/\/127\.0\.0\.1:\d+\/mcp$/ }).innerText();
    assert.notEqual(new URL(mcpUrl).port, '0');
    const probe = await fetch(mcpUrl, { method: 'POST', body: '{}' });
    assert.equal(probe.status, 401);
    assert.deepEqual(await probe.json(), { ok: false, error: 'unauthorized' });
    assert.doesNotMatch(await text(page, 'main'), /[0-9a-f]{64}/);
    // The stand-in, like the real app gateway, replaces what a browser claims.
    const forged = await fetch(`${UI_URL}api/status`, { headers: { 'X-Trim-Isadmin': 'false', 'X-Trim-Userid': ' ' } });
    assert.equal((await forged.json()).ok, true);
    for (const name of ['docker', 'files', 'audit', 'logs', 'overview']) {
      await nav(page, name);
      await ready[name](page);
    }
    await page.click('#lang-switch');
    await page.locator('#nav a[data-page="docker"]', { hasText: 'Containers' }).waitFor();
    await page.reload();
    await page.locator('#status-facts dt', { hasText: 'Version' }).waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter'); // the language button is the first stop
    await page.locator('#nav a[data-page="docker"]', { hasText: '容器' }).waitFor();
  })],

  ['an invalid relay address shows the server message', async () => withPage(async (page) => {
    await page.goto(UI_URL);
    await ready.overview(page);
    await page.fill('#server-url', 'ftp://x.example:1');
    await page.click('#server-form button[type="submit"]');
    await page.locator('#server-form .msg-error').waitFor();
    assert.equal(await text(page, '#server-form .msg-error'), '请使用 http(s)://主机:端口，不含路径、参数及登录凭据');
  }, { allowStatus: [400] })],

  ['pairing against the relay shows the device as paired', async () => withPage(async (page) => {
    await page.goto(UI_URL);
    await ready.overview(page);
    await page.fill('#server-url', relay.url);
    await page.click('#server-form button[type="submit"]');
    await page.locator('#server-url-current', { hasText: relay.url }).waitFor();
    await page.fill('#pair-code', 'QAV-7K2P-9XMD');
    await page.press('#pair-code', 'Enter');
    await page.locator('#device-id', { hasText: 'dev-1' }).waitFor();
    await page.locator('#relay-facts .badge', { hasText: '已配对' }).waitFor();
    await page.locator('#pair-form').waitFor({ state: 'hidden' });
    assert.equal(relay.pairings.length, 1);
    assert.equal(relay.pairings[0].code, 'QAV-7K2P-9XMD');
    await nav(page, 'audit');
    await page.locator('#audit-rows tr', { hasText: 'device.pair' }).waitFor();
  })],

  ['the Docker-actions switch writes the flag file and gates the container buttons', async () => withPage(async (page) => {
    await page.goto(`${UI_URL}#/docker`);
    const web = page.locator('#containers tr', { hasText: 'nas-web' });
    await web.locator('button[data-action="restart"]:disabled').waitFor();
    await page.locator('#docker-off-note').waitFor();

    await page.check('#docker-actions');
    await until('flag file "1\\n"', () => readFlag() === '1\n');
    await web.locator('button[data-action="restart"]:enabled').waitFor();
    assert.equal(await page.locator('#docker-off-note').isHidden(), true);

    // Stop asks first; cancelling sends nothing.
    await web.locator('button[data-action="stop"]').click();
    await page.locator('#confirm[open]').waitFor();
    await page.click('#confirm-cancel');
    await page.locator('#confirm').waitFor({ state: 'hidden' });
    assert.equal(engine.calls.some((c) => c.startsWith('POST')), false);

    await web.locator('button[data-action="restart"]').click();
    await page.click('#confirm-ok');
    await page.locator('.msg-ok', { hasText: 'nas-web' }).waitFor();
    assert.ok(engine.calls.includes(`POST /containers/${engine.containers[0].Id}/restart?t=10`));

    await page.uncheck('#docker-actions');
    await until('flag file "0\\n"', () => readFlag() === '0\n');
    await web.locator('button[data-action="restart"]:disabled').waitFor();

    await nav(page, 'audit');
    const first = page.locator('#audit-rows tr').first();
    await first.filter({ hasText: 'settings.docker-actions' }).waitFor();
    assert.match(await first.innerText(), /false/);
    await page.locator('#audit-rows tr', { hasText: 'docker.restart' }).waitFor();
  })],

  ['the directory browser lists the roots and their folders', async () => withPage(async (page) => {
    await page.goto(`${UI_URL}#/files`);
    await page.locator('#entries', { hasText: 'README.txt' }).waitFor();
    assert.equal(await page.inputValue('#files-root'), ROOTS[0]);
    await page.locator("#entries a.dir", { hasText: "docs/" }).click();
    await page.locator('#entries', { hasText: 'notes.md' }).waitFor();
    assert.match(await text(page, '.crumbs'), /docs/);
    await page.locator(".crumbs a", { hasText: ROOTS[0] }).click();
    await page.locator('#entries', { hasText: 'README.txt' }).waitFor();
    await page.selectOption('#files-root', ROOTS[1]);
    await page.locator('#entries', { hasText: 'photo-list.txt' }).waitFor();
  })],

  ['screenshots at desktop and phone width, without horizontal overflow', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    const sizes = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };
    for (const [size, viewport] of Object.entries(sizes)) {
      await withPage(async (page) => {
        await page.goto(UI_URL);
        for (const name of ['overview', 'docker', 'files', 'audit', 'logs']) {
          await nav(page, name);
          await ready[name](page);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${name} at ${size} width overflows by ${overflow}px`);
          await page.screenshot({ path: path.join(SHOTS, `${name}-${size}.png`) });
        }
      }, { viewport });
    }
  }],
];

let passed = 0;
let failed = 0;
for (const [name, fn] of tests) {
  try {
    await fn();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split('\n').join('\n     ')}`);
  }
}
await browser.close();
engine.server.close();
relay.server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
