// A user with a browser: headless Chromium (Debian's) opens the page,
// picks a channel, starts it, switches to Update with a refresh of 5 s,
// watches the chromatogram and the page reloading itself, then stops.
// A screenshot of each step goes to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { RunCommand, Artifacts, BuildE2E, Server } from './lib/system.mjs';
import { clientName } from './lib/page.mjs';

const require = createRequire(path.join(BuildE2E, 'node', 'package.json'));
const { chromium } = require('playwright-core');

const run = new RunCommand('browser');
let browser;
let profile;

before(async () => {
  await run.start();
  profile = fs.mkdtempSync(path.join(run.base, 'chromium-'));
});

after(async () => {
  await browser?.close();
  await run.stop();
  assert.equal(run.leftovers(), null, 'a stopped run leaves nothing behind');
});

test('a user starts a channel, watches it update by itself, and stops it', async () => {
  // Flags that keep the browser to the page: no sandbox (we run as root),
  // no GPU, no QUIC, and none of its own traffic (updates, sync, first-run
  // pages, background fetches); names other than the page's are unknown.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE ${run.ip}`],
    viewport: { width: 900, height: 800 },
    timeout: 60_000,
  });
  browser = context;
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(30_000);
  let step = 0;
  const shot = async (what) => {
    await page.screenshot({ path: path.join(Artifacts, `${Server}-browser-${++step}-${what}.png`), fullPage: true });
  };
  const hiddenCmdid = async () => Number(await page.locator('input[name="cmdid"]').getAttribute('value'));
  const imageFile = (cmdid) => path.join(run.imagesDir, `${clientName('127.0.0.1')}_${cmdid}.png`);
  const imageWidth = () => page.locator('img[alt="chromatogram"]').evaluate((img) => img.complete ? img.naturalWidth : 0);

  await page.goto(run.url);
  await shot('opened');
  assert.equal(await page.title(), 'SORVEDALE Control Page for Web Clients');
  assert.deepEqual(await page.locator('#channel option').allTextContents(), ['Channel 1', 'Channel 2', 'Channel 3']);

  // Pick Channel 2, choose Start, submit.
  await page.selectOption('#channel', { label: 'Channel 2' });
  await page.check('input[name="acq"][value="1"]');
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
  await shot('started');
  assert.match(await page.content(), /Last command: cmdid=0 channel=1 acq=1 refresh=20/);
  assert.equal(await page.locator('#channel').inputValue(), '1');
  assert.ok((await imageWidth()) > 0, 'the chromatogram of the started channel shows');

  // Choose Update with a refresh of 5 s, submit.
  await page.check('input[name="acq"][value="2"]');
  await page.fill('#refresh', '5');
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
  await shot('update');
  const first = await hiddenCmdid();
  assert.ok((await imageWidth()) > 0, 'the chromatogram loaded');
  assert.ok(fs.existsSync(imageFile(first)), imageFile(first));
  const refresh = await page.locator('meta[http-equiv="refresh"]').getAttribute('content');
  assert.equal(refresh, `5; url=${run.url}?cmdid=${first}&channel=1&acq=2&refresh=5`);

  // The page reloads by itself with the next command counter; the image of
  // the page before it is gone.
  await page.waitForURL((u) => u.searchParams.get('cmdid') === String(first), { timeout: 30_000 });
  await page.waitForLoadState('load');
  await shot('reloaded');
  assert.equal(await hiddenCmdid(), first + 1);
  assert.ok((await imageWidth()) > 0, 'the chromatogram of the reloaded page loaded');
  assert.ok(fs.existsSync(imageFile(first + 1)), imageFile(first + 1));
  assert.ok(!fs.existsSync(imageFile(first)), `the previous image ${imageFile(first)} is deleted`);

  // Choose Stop, submit: no more reloads.
  await page.check('input[name="acq"][value="0"]');
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
  await shot('stopped');
  assert.match(await page.content(), /Last command: cmdid=\d+ channel=1 refresh=5 acq=0/);
  assert.equal(await page.locator('meta[http-equiv="refresh"]').count(), 0);
  assert.equal(await page.locator('input[name="acq"][value="0"]').isChecked(), true);
});
