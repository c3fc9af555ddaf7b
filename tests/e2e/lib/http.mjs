// HTTP GET from a chosen loopback source address (127.0.0.x), the way
// clients on different machines reach the server: each address is a web
// client of its own for the library. Every request has a time bound.
import http from 'node:http';

export function get(url, { from = '127.0.0.1', timeoutMs = 60_000, agent = false } = {}) {
  const u = new URL(url);
  if (!u.hostname.startsWith('127.')) throw new Error(`not a loopback address: ${url}`);
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: u.hostname, port: u.port || 80, path: u.pathname + u.search, localAddress: from, agent },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const body = Buffer.concat(chunks);
          resolve({ status: res.statusCode, headers: res.headers, body, text: body.toString('latin1'),
            ms: Date.now() - started, started, socket: res.socket });
        });
        res.on('error', reject);
      });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer within ${timeoutMs / 1000} s: ${url}`)));
    req.on('error', reject);
    req.end();
  });
}

// Runs `jobs` with at most `limit` of them at once; each job is an async
// function of its index. Returns the results in order.
export async function pool(count, limit, job) {
  const results = new Array(count);
  let next = 0;
  async function worker(w) {
    while (next < count) {
      const i = next++;
      results[i] = await job(i, w);
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, count) }, (_, w) => worker(w)));
  return results;
}
