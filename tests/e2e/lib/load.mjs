// The load client: `concurrency` browsers at once, spread over loopback
// source addresses (each address a client of its own for the library),
// each following its pages' command counter as a browser does: the next
// request sends the counter that the last page carried. Bounded by the
// request count and by a deadline; every answer is checked.
import { get } from './http.mjs';
import { notCompleteImagePage, notCompletePage, pageKind, clientName } from './page.mjs';
import { CgiLimitSeconds } from './system.mjs';

export const Addresses = Array.from({ length: 8 }, (_, i) => `127.0.0.${i + 1}`);

// Worker w's first command counter: far apart, so that two workers of one
// address never name the same image.
export const firstCmdid = (w) => (w + 1) * 1_000_000;

// `check` tells why an answer fails the test (null: it passes); the
// default asks for a complete page with the channel list and the client's
// own chromatogram. A browser follows a whole page's counter whatever the
// page shows.
export async function runLoad(run, { total, concurrency, addresses = Addresses, deadlineMs = 600_000,
  acq = 2, check = notCompleteImagePage, onAnswer = () => {} } = {}) {
  const started = Date.now();
  const deadline = started + deadlineMs;
  const answers = [];
  const failures = [];
  let issued = 0;
  const lastCmdid = new Map();

  async function worker(w) {
    const from = addresses[w % addresses.length];
    let cmdid = firstCmdid(w);
    while (issued < total) {
      if (Date.now() > deadline) {
        failures.push({ from, reason: `deadline of ${deadlineMs / 1000} s passed with requests left` });
        return;
      }
      const i = issued++;
      const query = `cmdid=${cmdid}&channel=${w % 3}&acq=${acq}&refresh=20`;
      let answer;
      const sent = Date.now();
      try {
        answer = await get(`${run.url}?${query}`, { from, timeoutMs: (CgiLimitSeconds + 30) * 1000 });
      } catch (e) {
        failures.push({ i, from, query, reason: e.message });
        answers.push({ i, from, status: 0, ms: Date.now() - sent, start: sent, kind: null, text: '' });
        continue;
      }
      const ctx = { ip: run.ip, addr: from, query, cmdid: cmdid + 1 };
      const why = check(answer, ctx);
      const whole = !notCompletePage(answer, ctx);
      answers.push({ i, from, status: answer.status, ms: answer.ms, start: answer.started,
        kind: whole ? pageKind(answer.text) : null, text: why ? answer.text : '' });
      if (why) failures.push({ i, from, query, reason: why });
      if (whole) cmdid += 1;  // the page's counter, as its form sends it next
      lastCmdid.set(w, { from, cmdid });
      onAnswer(answers.at(-1));
    }
  }
  await Promise.all(Array.from({ length: concurrency }, (_, w) => worker(w)));
  const seconds = (Date.now() - started) / 1000;
  return { answers, failures, seconds, figures: figures(answers, seconds), lastCmdid };
}

// The image of every worker's last page: what the image folder must hold
// once the load is over (each page deletes the image of the page before it).
export function lastImages(lastCmdid) {
  return [...lastCmdid.values()].map(({ from, cmdid }) => `${clientName(from)}_${cmdid}.png`).sort();
}

export function figures(answers, seconds) {
  const ms = answers.map((a) => a.ms).sort((a, b) => a - b);
  const at = (q) => (ms.length ? ms[Math.min(ms.length - 1, Math.floor(q * ms.length))] : 0);
  const statuses = {};
  for (const a of answers) statuses[a.status] = (statuses[a.status] || 0) + 1;
  return {
    requests: answers.length,
    seconds: Number(seconds.toFixed(1)),
    perSecond: Number((answers.length / seconds).toFixed(1)),
    latencyMs: { p50: at(0.5), p95: at(0.95), p99: at(0.99), max: ms.at(-1) || 0 },
    statuses,
  };
}

// A few failures, grouped by reason, for an assertion message.
export function summary(failures) {
  const byReason = new Map();
  for (const f of failures) {
    const key = f.reason.replace(/\d+/g, 'N');
    if (!byReason.has(key)) byReason.set(key, { count: 0, example: f });
    byReason.get(key).count++;
  }
  return [...byReason.values()].map(({ count, example }) =>
    `${count} x ${example.reason} (e.g. ${example.from} ${example.query || ''})`).join('\n');
}
