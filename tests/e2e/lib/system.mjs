// The system under test, started the way a lab starts it: scripts/run.sh,
// with a run folder, a document root and an IPC namespace of the test's own
// (SVD_RUN_ROOT, SVD_DOCROOT, SVD_IPC_NAMESPACE), on port 80 of the page's
// address. Knows the run folder's layout from scripts/run.sh's header.
//
// Every wait here is bounded: a run command that does not get ready, or
// does not stop, fails the test with its own output attached.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const Top = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
export const Server = process.env.SVD_E2E_SERVER || 'lighttpd';
export const Work = process.env.SVD_E2E_WORK || '/tmp/svd-e2e';
export const Artifacts = process.env.SVD_E2E_ARTIFACTS || path.join(Top, 'build-release/e2e/artifacts');
export const BuildE2E = process.env.SVD_E2E_BUILD || path.join(Top, 'build-release/e2e');
// The web servers' CGI time limit, as scripts/run.sh sets it.
export const CgiLimitSeconds = 30;
export const WwwDataUid = Number(execFileSync('id', ['-u', 'www-data']).toString().trim());

let runs = 0;

export class RunCommand {
  // name: a short word for the run's folders and logs.
  // stationArgs: more svdstation options (SVD_STATION_ARGS of run.sh).
  constructor(name, { server = Server, stationArgs = '' } = {}) {
    this.stationArgs = stationArgs;
    this.name = `${server}-${name}`;
    this.server = server;
    this.base = path.join(Work, this.name);
    this.root = path.join(this.base, 'run');
    this.docroot = path.join(this.base, 'html');
    this.ns = `svd-e2e-${process.pid}-${++runs}`;
    this.cgiDir = path.join(this.root, 'cgi');
    this.stationDir = path.join(this.root, 'station');
    this.outDir = path.join(this.stationDir, 'out');
    this.stateDir = path.join(this.root, 'server');
    this.imagesDir = path.join(this.docroot, 'Svd');
    fs.mkdirSync(this.base, { recursive: true, mode: 0o755 });
    // www-data must reach the run folder and the document root.
    for (let d = this.base; d !== '/' && d.startsWith(Work); d = path.dirname(d)) fs.chmodSync(d, 0o755);
    fs.mkdirSync(Artifacts, { recursive: true });
    this.logPath = path.join(Artifacts, `${this.name}.log`);
    this.starts = 0;
    this.running = new Set();  // run commands started and not yet ended
  }

  env(extra = {}) {
    return {
      ...process.env,
      SVD_RUN_ROOT: this.root,
      SVD_DOCROOT: this.docroot,
      SVD_IPC_NAMESPACE: this.ns,
      SVD_STATION_ARGS: this.stationArgs,
      ...extra,
    };
  }

  // Starts scripts/run.sh and waits for its "Open URL" line. With
  // `terminal`, it runs on a pseudo-terminal of its own (util-linux script),
  // so that a Ctrl-C typed there reaches it as it reaches a user's.
  async start({ terminal = false, expectFailure = false } = {}) {
    const args = ['scripts/run.sh', '--server', this.server];
    this.output = '';
    const log = fs.createWriteStream(this.logPath, { flags: 'a' });
    log.write(`\n=== start ${++this.starts}${terminal ? ' (on a terminal)' : ''}\n`);
    this.proc = terminal
      ? spawn('script', ['-qfec', `bash ${args.join(' ')}`, '/dev/null'], {
          cwd: Top, env: this.env(), stdio: ['pipe', 'pipe', 'pipe'], detached: true,
        })
      : spawn('bash', args, { cwd: Top, env: this.env(), stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    const collect = (chunk) => {
      this.output += chunk.toString();
      log.write(chunk);
    };
    this.proc.stdout.on('data', collect);
    this.proc.stderr.on('data', collect);
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        log.end(`=== exit code ${code} signal ${signal}\n`);
        resolve({ code, signal });
      });
    });
    this.exitStatus = null;
    const proc = this.proc;
    const entry = { proc, exited: this.exited };
    this.running.add(entry);
    this.exited.then((s) => {
      if (this.proc === proc) this.exitStatus = s;
      this.running.delete(entry);
    });

    const deadline = Date.now() + 240_000;  // includes a first build
    while (Date.now() < deadline) {
      const m = this.output.match(/^Open (http:\/\/([0-9.]+)\/cgi-bin\/SvdCGI\.exe)\r?$/m);
      if (m) {
        if (expectFailure) throw new Error(`run.sh started, but should not have:\n${this.output}`);
        this.url = m[1];
        this.ip = m[2];
        return this;
      }
      if (this.exitStatus) {
        if (expectFailure) return this.exitStatus;
        throw new Error(`run.sh ended before it was ready (${JSON.stringify(this.exitStatus)}):\n${this.output}`);
      }
      await sleep(100);
    }
    await this.kill('SIGTERM').catch(() => {});
    throw new Error(`run.sh was not ready within 240 s:\n${this.output}`);
  }

  // The run command's own pid (for the terminal case, the shell under script).
  get pid() {
    return Number(fs.readFileSync(path.join(this.stateDir, 'run.pid'), 'utf8').trim());
  }

  // Sends `signal` to the run command alone and waits (bounded) for it to end.
  async kill(signal) {
    const pid = this.pid;
    process.kill(pid, signal);
    return this.waitExit(60_000);
  }

  // Types Ctrl-C on the run command's terminal.
  async ctrlC() {
    this.proc.stdin.write('\x03');
    return this.waitExit(60_000);
  }

  async waitExit(ms) {
    const s = await within(this.exited, ms);
    if (!s) {
      try { process.kill(-this.proc.pid, 'SIGKILL'); } catch {}
      throw new Error(`run.sh did not end within ${ms / 1000} s:\n${this.output}`);
    }
    return s;
  }

  // The end of a test's run: SIGTERM to every run command this object
  // started that still runs (one a failed test left behind too), each in
  // its own process group (a terminal's `script` with the run command).
  async stop() {
    let last = this.exitStatus;
    for (const { proc, exited } of [...this.running]) {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch {}
      last = await within(exited, 60_000);
      if (!last) {
        try { process.kill(-proc.pid, 'SIGKILL'); } catch {}
        throw new Error(`run.sh did not end within 60 s:\n${this.output}`);
      }
    }
    return last;
  }

  async restartStation() {
    const out = execFileSync('bash', ['scripts/run.sh', '--restart-station'], {
      cwd: Top, env: this.env(), timeout: 60_000, encoding: 'utf8',
    });
    return out;
  }

  stationPid() {
    try {
      return Number(fs.readFileSync(path.join(this.stateDir, 'station.pid'), 'utf8').trim()) || null;
    } catch {
      return null;
    }
  }

  // Living processes whose program lies in the run folder: the station and
  // the gateways, with their user ids.
  runProcesses() {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      let exe;
      try { exe = fs.readlinkSync(`/proc/${entry}/exe`); } catch { continue; }
      if (!exe.startsWith(this.cgiDir + '/') && !exe.startsWith(this.stationDir + '/')) continue;
      let uids = null;
      let state = '';
      try {
        const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
        uids = status.match(/^Uid:\s+(.*)$/m)[1].trim().split(/\s+/).map(Number);
        state = status.match(/^State:\s+(\S)/m)[1];
      } catch { continue; }
      if (state === 'Z') continue;
      found.push({ pid: Number(entry), exe, uids, state });
    }
    return found;
  }

  gateways() {
    return this.runProcesses().filter((p) => p.exe === path.join(this.cgiDir, 'SvdCGI'));
  }

  // Waits (bounded) until `check` gives a falsy value; returns its last value.
  async settle(check, ms) {
    const deadline = Date.now() + ms;
    let v = check();
    while (v && Date.now() < deadline) {
      await sleep(100);
      v = check();
    }
    return v;
  }

  pageFiles() { return listMatching(this.cgiDir, /^TMP\d+\.\$\$\$$/); }
  bmpFiles() { return listMatching(this.outDir, /./); }
  images() { return listMatching(this.imagesDir, /\.png$/i); }
  ipcFolders() {
    return [`/dev/shm/svd-ipc/${this.ns}`, `/tmp/svd-ipc/${this.ns}`].filter((f) => fs.existsSync(f));
  }

  // What a stopped run must not leave: processes, page files, BMPs, the IPC
  // namespace with its objects and sockets.
  leftovers() {
    const left = {};
    const procs = this.runProcesses();
    if (procs.length) left.processes = procs;
    const pageFiles = this.pageFiles();
    if (pageFiles.length) left.pageFiles = pageFiles;
    const bmpFiles = this.bmpFiles();
    if (bmpFiles.length) left.bmpFiles = bmpFiles;
    const ipc = this.ipcFolders();
    if (ipc.length) left.ipc = ipc.map((f) => `${f}: ${fs.readdirSync(f).join(' ')}`);
    return Object.keys(left).length ? left : null;
  }
}

// The promise's value, or null when it has not settled within `ms`.
export async function within(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export function listMatching(dir, re) {
  try {
    return fs.readdirSync(dir).filter((f) => re.test(f)).sort();
  } catch {
    return [];
  }
}

// The folder modes that keep the run to www-data: owned by it, written by
// nobody else.
export function ownership(file) {
  const st = fs.statSync(file);
  return { uid: st.uid, othersWrite: (st.mode & 0o022) !== 0 };
}
