// Faults the way they happen on a lab's server: the station killed while
// requests run, the station stopped (SIGSTOP) with requests waiting for it,
// the station restarted alone, and gateways killed (SIGKILL) at random
// points of their requests under load.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { RunCommand, Top, CgiLimitSeconds, WwwDataUid } from './lib/system.mjs';
import { runLoad, summary, Addresses } from './lib/load.mjs';
import { get, pool } from './lib/http.mjs';
import { notCompletePage, notCompleteImagePage, pageKind } from './lib/page.mjs';

// The station removes chromatogram files that no request took once they
// are this old; where it has the option, the test shortens the age.
const station = fs.readFileSync(path.join(Top, 'build-release/svdstation'));
const bmpAgeOption = station.includes('--bmp-max-age-s');
const bmpAgeSeconds = bmpAgeOption ? 5 : 60;
const run = new RunCommand('faults', { stationArgs: bmpAgeOption ? `--bmp-max-age-s ${bmpAgeSeconds}` : '' });

before(async () => {
  await run.start();
});

after(async () => {
  await run.stop();
  assert.equal(run.leftovers(), null, 'a stopped run leaves nothing behind');
});

// Each address's next request gives the complete page with its image.
async function everyClientWorks(cmdid) {
  for (const from of Addresses) {
    const query = `cmdid=${cmdid}&channel=0&acq=2&refresh=20`;
    const a = await get(`${run.url}?${query}`, { from });
    assert.equal(notCompleteImagePage(a, { ip: run.ip, addr: from, query, cmdid: cmdid + 1 }), null,
      `${from}: ${pageKind(a.text)}`);
  }
}

// Any whole page of the client passes; the test looks at what it shows.
const wholePage = (answer, ctx) => notCompletePage(answer, ctx);

describe('the station killed while requests run', () => {
  let result;
  let killedAt;
  before(async () => {
    const pid = run.stationPid();
    assert.ok(pid, 'the station runs');
    // Killed once a hundred pages are out, with sixteen requests on their way.
    let done = 0;
    let kill;
    const killed = new Promise((resolve) => { kill = resolve; });
    const load = runLoad(run, {
      total: 800, concurrency: 16, check: wholePage, deadlineMs: 120_000,
      onAnswer: () => { if (++done === 100) kill(); },
    });
    await killed;
    process.kill(pid, 'SIGKILL');
    killedAt = Date.now();
    result = await load;
  });

  test('every request ends at once with a whole page, none waits for the server\'s limit', () => {
    assert.equal(result.failures.length, 0, summary(result.failures));
    assert.equal(result.answers.length, 800);
    assert.ok(result.answers.some((a) => a.kind === 'image' && a.start < killedAt), 'pages before the kill');
  });

  test('requests after the kill get the error page', () => {
    // Sent once the station was gone: no reply can have come from it.
    const later = result.answers.filter((a) => a.start > killedAt + 50);
    assert.ok(later.length > 100, `${later.length} requests after the kill`);
    const kinds = {};
    for (const a of later) kinds[a.kind] = (kinds[a.kind] || 0) + 1;
    assert.deepEqual(Object.keys(kinds), ['error'], JSON.stringify(kinds));
  });

  test('the run command tells, and a restart of the station alone brings the pages back', async () => {
    const said = await run.settle(() => !/svdstation ended/.test(run.output), 10_000);
    assert.equal(said, false, run.output);
    run.restartStation();
    await everyClientWorks(100);
  });
});

describe('the station stopped (SIGSTOP) with requests waiting for it', () => {
  let answers;
  let uids;
  let left;
  before(async () => {
    const pid = run.stationPid();
    process.kill(pid, 'SIGSTOP');
    try {
      // More requests than the station's pipe can hold waiting.
      const requests = pool(48, 48, (i) => {
        const from = Addresses[i % Addresses.length];
        const query = `cmdid=${200 + i}&channel=1&acq=2&refresh=20`;
        return get(`${run.url}?${query}`, { from, timeoutMs: (CgiLimitSeconds + 30) * 1000 })
          .catch((e) => ({ status: 0, error: e.message }));
      });
      await sleep(3000);
      uids = run.gateways().map((g) => g.uids);
      answers = await requests;
      // Looked at while the station is still stopped: a gateway that the
      // server gave up on must be gone, not waiting for the station's return.
      left = await run.settle(() => run.gateways().length && run.gateways(), 15_000);
    } finally {
      process.kill(pid, 'SIGCONT');
    }
  });

  test('every request ends within the server\'s limit', () => {
    for (const a of answers) {
      assert.ok(a.status === 504 || (a.status === 200 && pageKind(a.text) === 'error'),
        `status ${a.status} ${a.error || pageKind(a.text || '')}`);
      assert.ok(a.ms <= (CgiLimitSeconds + 10) * 1000, `an answer after ${a.ms} ms`);
    }
    assert.ok(answers.some((a) => a.status === 504), 'the server gave up on waiting gateways');
  });

  test('the waiting gateways ran as www-data', () => {
    assert.ok(uids.length > 0, 'gateways waited');
    for (const u of uids) assert.deepEqual(u, [WwwDataUid, WwwDataUid, WwwDataUid, WwwDataUid]);
  });

  test('no gateway process stays', () => {
    assert.equal(left, 0, JSON.stringify(left));
  });

  test('the station goes on, and the next requests work', async () => {
    await everyClientWorks(300);
  });
});

describe('gateways killed at random points of their requests (SIGKILL) under load', () => {
  let result;
  let kills = 0;
  before(async () => {
    let loading = true;
    const load = runLoad(run, { total: 3000, concurrency: 32, check: () => null, deadlineMs: 300_000 })
      .finally(() => { loading = false; });
    while (loading && kills < 300) {
      await sleep(2 + Math.random() * 20);
      const g = run.gateways();
      if (!g.length) continue;
      try {
        process.kill(g[Math.floor(Math.random() * g.length)].pid, 'SIGKILL');
        kills++;
      } catch {}
    }
    result = await load;
    console.log(`gateways killed: ${kills} of ${result.answers.length} requests; statuses ${JSON.stringify(result.figures.statuses)}`);
  });

  test('every request ends, none waits for the server\'s limit', () => {
    assert.ok(kills > 50, `${kills} gateways killed`);
    assert.equal(result.failures.length, 0, summary(result.failures));
    assert.ok(result.answers.every((a) => a.status !== 0 && a.status !== 504), JSON.stringify(result.figures.statuses));
  });

  test('no gateway process stays', async () => {
    const left = await run.settle(() => run.gateways().length && run.gateways(), 30_000);
    assert.equal(left, 0, JSON.stringify(left));
  });

  test('the next requests work', async () => {
    // A gateway killed while it held the shared block's semaphore makes the
    // next request wait for the hold to be broken; after that every client
    // gets its whole page again.
    const deadline = Date.now() + 40_000;
    let last;
    while (Date.now() < deadline) {
      const query = 'cmdid=400&channel=0&acq=2&refresh=20';
      last = await get(`${run.url}?${query}`, { from: '127.0.0.1' });
      if (!notCompleteImagePage(last, { ip: run.ip, addr: '127.0.0.1', query, cmdid: 401 })) break;
      await sleep(500);
    }
    for (let round = 0; round < 5; round++) await everyClientWorks(500 + round * 10);
  });

  test('no page file of a killed gateway is left behind', async () => {
    // Page files of killed gateways are taken over by the next requests that
    // need their names: requests at least as many at once as in the load.
    for (let burst = 0; burst < 5 && run.pageFiles().length; burst++) {
      await pool(64, 64, (i) => get(`${run.url}?cmdid=${600 + i}`, { from: Addresses[i % 8] }).catch(() => null));
      await run.settle(() => run.gateways().length, 10_000);
    }
    const left = run.pageFiles();
    assert.equal(left.length, 0, `${left.length} page files left: ${left.slice(0, 5).join(' ')} ...`);
  });

  test('no chromatogram of a killed gateway is left behind', async () => {
    // Chromatograms that a killed gateway never took are the station's to remove.
    const bmps = (await run.settle(() => run.bmpFiles().length && run.bmpFiles(), (bmpAgeSeconds + 20) * 1000)) || [];
    assert.equal(bmps.length, 0, `${bmps.length} BMP files left after ${bmpAgeSeconds + 20} s: ${bmps.slice(0, 5).join(' ')} ...`);
  });
});
