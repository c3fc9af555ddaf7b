// The answers of the web server, asked with curl as an administrator asks:
// the page as the library wrote it, the image it names, the gateway's
// "not found" page, the server's 500 for an exception inside the library,
// and a query without "=" (which Apache passes on the command line).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { RunCommand, Artifacts, BuildE2E, Server } from './lib/system.mjs';
import { okPage } from './lib/page.mjs';

const run = new RunCommand('answers');
const tmp = path.join(run.base, 'curl');

// curl's own reading of one GET: status, content type, headers, body.
function curl(url, { from = '127.0.0.1', name = 'answer' } = {}) {
  fs.mkdirSync(tmp, { recursive: true });
  const bodyFile = path.join(tmp, `${name}.body`);
  const headFile = path.join(tmp, `${name}.head`);
  const w = execFileSync('curl', ['-sS', '--max-time', '60', '--interface', from, '-D', headFile,
    '-o', bodyFile, '-w', '%{http_code} %{content_type}', url], { encoding: 'utf8' });
  const [status, contentType] = w.split(' ');
  const headers = fs.readFileSync(headFile, 'latin1');
  const body = fs.readFileSync(bodyFile);
  return { status: Number(status), contentType, headers, body, text: body.toString('latin1'), bodyFile };
}

function contentLength(headers) {
  const m = headers.match(/^content-length:\s*(\d+)\r?$/im);
  return m ? Number(m[1]) : null;
}

before(async () => {
  await run.start();
});

after(async () => {
  await run.stop();
  assert.equal(run.leftovers(), null, 'a stopped run leaves nothing behind');
});

test('the page reaches the browser as the library wrote it, and its image decodes', () => {
  const cases = [
    { what: 'the first page, no query', query: '', page: { cmdid: 0, acq: 1 } },
    { what: 'a Start command', query: 'cmdid=3&channel=1&acq=1&refresh=20',
      page: { cmdid: 4, channel: 1, acq: 1, refresh: 20, image: true } },
    { what: 'an Update with a refresh', query: 'cmdid=4&amp;channel=1&amp;acq=2&amp;refresh=5',
      page: { cmdid: 5, channel: 1, acq: 2, refresh: 5, image: true } },
  ];
  for (const [i, c] of cases.entries()) {
    const a = curl(run.url + (c.query ? '?' + c.query : ''), { name: `page${i}` });
    assert.equal(a.status, 200, c.what);
    assert.match(a.contentType, /^text\/html\b/, c.what);
    const expected = okPage({ ip: run.ip, addr: '127.0.0.1', query: c.query, ...c.page });
    assert.equal(a.text, expected, c.what);
    const length = contentLength(a.headers);
    if (length !== null) assert.equal(length, a.body.length, `${c.what}: Content-Length`);
    if (!c.page.image) continue;

    const src = a.text.match(/<img src="([^"]+)"/)[1];
    const img = curl(src, { name: `image${i}` });
    assert.equal(img.status, 200, `${c.what}: ${src}`);
    assert.equal(img.contentType, 'image/png', `${c.what}: ${src}`);
    const decoded = execFileSync(path.join(BuildE2E, 'e2e_pngcheck'), [img.bodyFile], { encoding: 'utf8' });
    const [width, height] = decoded.trim().split(' ').map(Number);
    assert.ok(width > 0 && height > 0, `${c.what}: ${decoded}`);
    fs.copyFileSync(img.bodyFile, path.join(Artifacts, `${Server}-curl-image${i}.png`));
  }
});

test('a query without "=" answers for the client\'s real address', () => {
  // Apache passes such a query (the CGI search form) as command-line
  // arguments; the gateway's test mode must not take them.
  const a = curl(run.url + '?abc', { from: '127.0.0.5', name: 'search' });
  assert.equal(a.status, 200);
  assert.match(a.text, /\r\nClientAddr: 127\.0\.0\.5 Last command: abc<br \/>\r\n/,
    a.text.split('\r\n').find((l) => l.startsWith('ClientAddr')));
});

test('the gateway answers its "not found" page when SvdWeb.so is moved away', (t) => {
  const lib = path.join(run.cgiDir, 'SvdWeb.so');
  const aside = path.join(run.root, 'SvdWeb.so.aside');
  fs.renameSync(lib, aside);
  try {
    const a = curl(run.url + '?cmdid=1&channel=0&acq=1', { name: 'notfound' });
    assert.equal(a.status, 200);
    assert.match(a.contentType, /^text\/html\b/);
    assert.equal(a.text, '<html><head><title>Error</title></head><body>\r\nSvdWeb.so not found.\r\n</body></html>\r\n');
  } finally {
    fs.renameSync(aside, lib);
  }
  const again = curl(run.url, { name: 'found-again' });
  assert.equal(again.text, okPage({ ip: run.ip, addr: '127.0.0.1', query: '', cmdid: 0, acq: 1 }));
});

test('an exception inside the library gives the server\'s 500', () => {
  // A run folder that www-data cannot write: the library finds no page
  // file name it can create, and its save raises.
  fs.chmodSync(run.cgiDir, 0o555);
  try {
    const a = curl(run.url + '?cmdid=1&channel=0&acq=1', { name: 'error500' });
    assert.equal(a.status, 500, a.text);
    assert.match(a.contentType, /^text\/html\b/);
    assert.match(a.text, /Internal Server Error 500/);
    assert.match(a.text, /EFCreateError/);
  } finally {
    fs.chmodSync(run.cgiDir, 0o755);
  }
  const again = curl(run.url, { name: 'writable-again' });
  assert.equal(again.status, 200);
});
