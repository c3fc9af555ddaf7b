// The run command itself, as a lab uses it: who runs what from which
// folders, what it says at start, a second start, a busy port 80, and its
// stop by Ctrl-C or a signal while a browser holds a keep-alive connection,
// the station is stalled and a gateway waits for it. Each start reuses the
// run folder of the stop before it, so a stop that leaves anything behind
// shows in the next start.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { RunCommand, Top, WwwDataUid, ownership } from './lib/system.mjs';
import { get } from './lib/http.mjs';
import { notCompletePage } from './lib/page.mjs';

const run = new RunCommand('runcommand');

// The first page of a fresh start offers the station's channels.
async function firstPageHasChannels() {
  const a = await get(run.url);
  assert.equal(notCompletePage(a, { addr: '127.0.0.1', query: '', cmdid: 0 }), null, a.text);
  assert.match(a.text, /<option value="0" >Channel 1<\/option>/, a.text);
}

// The web server's processes, found by the configuration file they run.
function serverProcesses() {
  const conf = path.join(run.stateDir, `${run.server}.conf`);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0');
      if (!cmdline.includes(conf)) continue;
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      found.push({
        pid: Number(entry),
        ppid: Number(status.match(/^PPid:\s+(\d+)/m)[1]),
        uids: status.match(/^Uid:\s+(.*)$/m)[1].trim().split(/\s+/).map(Number),
      });
    } catch {}
  }
  return found;
}

after(async () => {
  await run.stop();
});

describe('a start', () => {
  before(async () => {
    // What a run killed outright would have left in these folders.
    fs.mkdirSync(run.imagesDir, { recursive: true });
    fs.writeFileSync(path.join(run.imagesDir, 'IP127_0_0_9_5.png'), 'old');
    fs.mkdirSync(run.outDir, { recursive: true });
    fs.writeFileSync(path.join(run.outDir, 'chrom_0_1.bmp'), 'old');
    fs.mkdirSync(run.cgiDir, { recursive: true });
    fs.writeFileSync(path.join(run.cgiDir, 'TMP0.$$$'), 'old');
    await run.start();
  });

  test('clears the images, page files and BMPs of an earlier run', () => {
    assert.deepEqual(run.images(), []);
    assert.deepEqual(run.pageFiles(), []);
    assert.deepEqual(run.bmpFiles(), []);
  });

  test('says so when the page\'s address is a loopback address', () => {
    assert.match(run.output, new RegExp(`Note: the page's address ${run.ip.replaceAll('.', '\\.')} is a loopback address`));
  });

  test('runs the station and the web server as www-data, from folders that only www-data writes', async () => {
    await firstPageHasChannels();
    for (const dir of [run.cgiDir, run.stationDir, run.outDir, run.imagesDir]) {
      assert.deepEqual(ownership(dir), { uid: WwwDataUid, othersWrite: false }, dir);
    }
    for (const f of fs.readdirSync(run.cgiDir)) {
      assert.deepEqual(ownership(path.join(run.cgiDir, f)), { uid: WwwDataUid, othersWrite: false }, f);
    }
    // The run's own folders above them stay root's.
    for (const dir of [run.root, run.stateDir]) assert.deepEqual(ownership(dir), { uid: 0, othersWrite: false }, dir);

    const stationUids = run.runProcesses().filter((p) => p.exe === path.join(run.stationDir, 'svdstation'))
      .map((p) => p.uids);
    assert.deepEqual(stationUids, [[WwwDataUid, WwwDataUid, WwwDataUid, WwwDataUid]]);
    // Every server process that serves a request runs as www-data; Apache's
    // parent binds port 80 and supervises them as root.
    const procs = serverProcesses();
    const workers = procs.filter((p) => run.server === 'lighttpd' || procs.some((q) => q.pid === p.ppid));
    assert.ok(workers.length > 0, JSON.stringify(procs));
    for (const p of workers) assert.deepEqual(p.uids, [WwwDataUid, WwwDataUid, WwwDataUid, WwwDataUid], `pid ${p.pid}`);
    if (run.server === 'apache') assert.equal(procs.length - workers.length, 1, 'one parent');
  });

  test('a second start while one runs is refused plainly', async () => {
    const second = spawnSync('bash', ['scripts/run.sh', '--server', run.server],
      { cwd: Top, env: run.env(), encoding: 'utf8', timeout: 60_000 });
    assert.equal(second.status, 1, second.stderr);
    assert.match(second.stderr, /scripts\/run\.sh is already running \(pid \d+, run folder /);
    await firstPageHasChannels();
  });
});

describe('a busy port 80', () => {
  let blocker;
  let status;
  before(async () => {
    await run.stop();
    blocker = net.createServer(() => {});
    await new Promise((resolve, reject) => blocker.listen(80, run.ip, resolve).on('error', reject));
    status = await run.start({ expectFailure: true });
  });
  after(() => blocker.close());

  test('is said plainly, in the web server\'s own words', () => {
    assert.equal(status.code, 1, run.output);
    const own = run.server === 'lighttpd'
      ? /can't bind to socket: [0-9.]+:80: Address already in use/
      : /Address already in use: AH00072: make_sock: could not bind to address [0-9.]+:80/;
    assert.match(run.output, own);
    assert.match(run.output, new RegExp(`${run.server} did not start on [0-9.]+ port 80`));
  });

  test('and the run leaves nothing behind', () => {
    assert.equal(run.leftovers(), null);
  });
});

// How a run is stopped, and the status it ends with.
const stops = [
  { how: 'Ctrl-C on its terminal', terminal: true, code: 130 },
  { how: 'SIGINT to the run command alone', signal: 'SIGINT', code: 130 },
  { how: 'SIGTERM to the run command alone', signal: 'SIGTERM', code: 143 },
];

for (const s of stops) {
  describe(`stopped by ${s.how} while a browser keeps its connection and a gateway waits for a stalled station`, () => {
    let exit;
    let agent;
    let waiting;
    before(async () => {
      await run.start({ terminal: !!s.terminal });
      await firstPageHasChannels();
      agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      const kept = await get(run.url, { agent });
      assert.equal(kept.status, 200);
      process.kill(run.stationPid(), 'SIGSTOP');
      waiting = get(`${run.url}?cmdid=1&channel=0&acq=1`, { from: '127.0.0.2' }).catch((e) => e);
      const seen = await run.settle(() => run.gateways().length === 0, 10_000);
      assert.equal(seen, false, 'a gateway waits for the station');
      exit = s.terminal ? await run.ctrlC() : await run.kill(s.signal);
    });
    after(() => agent?.destroy());

    test('ends with its status', () => {
      assert.equal(exit.code, s.code, run.output);
    });

    test('every process it started is gone, and no page file, BMP or IPC object is left', async () => {
      assert.equal(run.leftovers(), null);
      assert.deepEqual(serverProcesses(), []);
      const w = await waiting;
      assert.ok(w instanceof Error || w.status >= 500, `the waiting request ended: ${w.status ?? w.message}`);
    });
  });
}

describe('after those stops', () => {
  test('the next start works', async () => {
    await run.start();
    await firstPageHasChannels();
  });
});
