// Load: ten thousand requests, 32 at once, from eight client addresses of
// the loopback range. Every answer is a complete page for its own client;
// afterwards no page file, BMP or gateway is left and the station answers.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { RunCommand, Artifacts, Server } from './lib/system.mjs';
import { runLoad, lastImages, summary, Addresses } from './lib/load.mjs';
import { get } from './lib/http.mjs';
import { notCompleteImagePage } from './lib/page.mjs';

const run = new RunCommand('load');

before(async () => {
  await run.start();
});

after(async () => {
  await run.stop();
  assert.equal(run.leftovers(), null, 'a stopped run leaves nothing behind');
});

describe('10 000 requests, 32 at once, from 8 addresses', () => {
  let result;
  before(async () => {
    result = await runLoad(run, { total: 10_000, concurrency: 32, deadlineMs: 900_000 });
    const report = { server: Server, ...result.figures, failures: result.failures.length };
    fs.writeFileSync(path.join(Artifacts, `${Server}-load.json`), JSON.stringify(report, null, 2) + '\n');
    console.log(`load through ${Server}: ${JSON.stringify(report)}`);
    const example = result.answers.find((a) => a.text);
    if (example) fs.writeFileSync(path.join(Artifacts, `${Server}-load-failed-answer.html`), example.text, 'latin1');
  });

  test('every answer is 200 and a complete page of its own client', () => {
    assert.equal(result.answers.length, 10_000);
    assert.equal(result.failures.length, 0, summary(result.failures));
  });

  test('each page deleted the image of the page before it', () => {
    // What is left is the last image of each of the 32 browsers.
    assert.deepEqual(run.images(), lastImages(result.lastCmdid));
  });

  test('no gateway, page file or BMP is left', async () => {
    // A gateway may still finish its exit work (the settings files) just
    // after its answer has gone out; none may stay.
    assert.deepEqual(await run.settle(() => run.gateways().length && run.gateways(), 20_000), 0, 'no gateway left');
    assert.deepEqual(run.pageFiles(), [], 'no page file left');
    assert.deepEqual(run.bmpFiles(), [], 'no BMP left');
  });

  test('the station still answers every client', async () => {
    for (const from of Addresses) {
      const query = 'cmdid=7&channel=0&acq=2&refresh=20';
      const a = await get(`${run.url}?${query}`, { from });
      assert.equal(notCompleteImagePage(a, { ip: run.ip, addr: from, query, cmdid: 8 }), null, from);
    }
  });
});
