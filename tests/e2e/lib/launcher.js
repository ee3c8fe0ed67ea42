// Starts the real launcher through WebKitWebDriver and drives its three windows.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebDriver from 'webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const launcherExe = path.resolve(process.env.VELLORA_EXE || path.join(repoRoot, 'build', 'Vellora'));
export const artifactsRoot = process.env.VELLORA_E2E_ARTIFACTS || path.join(path.dirname(launcherExe), 'e2e-artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Polls `fn` until it returns a truthy value; fails with `what` after `ms`, also when one call of
// `fn` (a WebDriver command to a launcher that went away) never answers.
export async function waitFor(what, fn, ms = 30000, every = 200) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await bounded(what, Promise.resolve().then(fn), Math.max(1000, end - Date.now()));
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export function makeProgramData(prefix = 'vl-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Settles with `promise`, or rejects after `ms`: no WebDriver call may hold a scenario forever.
export function bounded(what, promise, ms) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

// A state for holdAt(): the status page's status line reads `text`. The page then tells that, its
// visibility, its title and what `more` (a function's source, run in the page) returns.
export const statusShows = (text, more = '() => null') => `() => {
  const s = document.querySelector('#status');
  return s && s.textContent === ${JSON.stringify(text)} &&
    { status: s.textContent, visibility: document.visibilityState, title: document.title, more: (${more})() };
}`;

export class Launcher {
  constructor({ driver, client, programData, driverLog, exe }) {
    this.driver = driver;
    this.client = client;
    this.programData = programData;
    this.driverLog = driverLog;
    this.exe = exe;
    this.labels = new Map(); // label -> window handle
  }

  // env: extra environment for the launcher (the driver passes its own environment on).
  // exe: the executable to start (the self-update scenarios run a copy they may lose).
  // artifacts: where a start that stalls leaves its stall report (default: the data folder).
  static async start({ programData = makeProgramData(), env = {}, exe = launcherExe, artifacts = programData } = {}) {
    const port = await freePort();
    // The driver's output is also the launcher's console: it lies beside the data, outside Vellora/.
    const driverLog = path.join(programData, 'webdriver.log');
    const out = fs.openSync(driverLog, 'a');
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, NO_COLOR: '1', VELLORA_AUTOMATION: '1', ProgramData: programData, ...env },
      stdio: ['ignore', out, out],
      detached: true,
    });
    fs.closeSync(out);
    try {
      await waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 15000);
      const client = await bounded(
        'opening the WebDriver session',
        WebDriver.newSession({
          hostname: '127.0.0.1',
          port,
          logLevel: 'silent',
          connectionRetryCount: 0,
          connectionRetryTimeout: 30000,
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary: exe, args: [] } },
          },
        }),
        40000,
      );
      return new Launcher({ driver, client, programData, driverLog, exe });
    } catch (e) {
      recordStall(programData, artifacts, `the start failed: ${e.message}`);
      try {
        process.kill(-driver.pid, 'SIGKILL');
      } catch {
        /* already ended */
      }
      killLaunchersUsing(programData);
      throw e;
    }
  }

  logPath() {
    return path.join(this.programData, 'Vellora', 'logs', 'Vellora.log');
  }

  log() {
    try {
      return fs.readFileSync(this.logPath(), 'utf8');
    } catch {
      return '';
    }
  }

  async waitForLog(what, pattern, ms = 30000) {
    return waitFor(`log line ${what}`, () => (typeof pattern === 'string' ? this.log().includes(pattern) : pattern.test(this.log())), ms);
  }

  // The text on screen of the element `selector` in window `label` (null when there is none).
  async text(label, selector) {
    return this.exec(label, 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null', selector);
  }

  // Records, from now on, every text the status view of `label` shows (bar label and status line).
  async recordStatus(label) {
    await this.exec(
      label,
      `if (window.__e2eSeen) return;
       const seen = (window.__e2eSeen = []);
       const note = () => {
         for (const sel of ['[data-part=label]', '#status']) {
           const e = document.querySelector(sel);
           const t = e && e.textContent;
           if (t && seen[seen.length - 1] !== t) seen.push(t);
         }
       };
       note();
       new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
  }

  async seenStatus(label) {
    return (await this.exec(label, 'return window.__e2eSeen || []')) || [];
  }

  // Maps window labels to WebDriver handles by asking each page who it is.
  async refreshLabels() {
    const handles = await this.client.getWindowHandles();
    for (const h of handles) {
      if ([...this.labels.values()].includes(h)) continue;
      await this.client.switchToWindow(h);
      const label = await this.client.executeScript(
        'return (window.__VELLORA_INTERNALS__ && window.__VELLORA_INTERNALS__.metadata.currentWindow.label) || null',
        [],
      );
      if (label) this.labels.set(label, h);
    }
    return this.labels;
  }

  async use(label) {
    if (!this.labels.has(label)) await waitFor(`window ${label}`, async () => (await this.refreshLabels()).has(label));
    await this.client.switchToWindow(this.labels.get(label));
    return this.client;
  }

  async exec(label, script, ...args) {
    await this.use(label);
    return bounded(`a script in ${label}`, this.client.executeScript(script, args), 15000);
  }

  // Whether the page of `label` is on screen (the web view reports its visibility to the page).
  async isVisible(label) {
    return (await this.exec(label, 'return document.visibilityState')) === 'visible';
  }

  // A picture of the window of `label` as it is now: for windows that stay on screen (the main
  // window). A window that shows a state for a moment only is photographed with holdAt().
  async screenshot(scenario, label, name = label) {
    await this.use(label);
    // Let the page draw what it has just rendered: the picture shows the last frame drawn. A page
    // that is not on screen draws no frames, and there is no window to take a picture of.
    const drawn = await bounded(
      `two frames of ${label}`,
      this.client.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         if (document.visibilityState !== 'visible') done(false);
         else requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
        [],
      ),
      30000,
    );
    const windowId = drawn && this.xWindowAt(await bounded(`the rectangle of ${label}`, this.client.getWindowRect(), 5000));
    if (!windowId) throw new Error(`no window of ${label} is on screen to take a picture of`);
    return screenshotWindow(scenario, windowId, name);
  }

  // The launcher's mapped X windows (GTK names the owner in _NET_WM_PID), each with its place and
  // size; asks X only, so it also answers while a page is held.
  mappedWindows() {
    const exeName = path.basename(this.exe);
    const found = [];
    for (const { pid, exe } of processesUsing(this.programData)) {
      // A launcher whose file an update has just replaced runs a " (deleted)" one.
      if (path.basename(exe.replace(/ \(deleted\)$/, '')) !== exeName) continue;
      for (const id of visibleWindowsOf(pid)) {
        const g = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8', timeout: 5000 });
        const v = Object.fromEntries((g.stdout || '').split('\n').filter(Boolean).map((l) => l.split('=')));
        found.push({ id, x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) });
      }
    }
    return found;
  }

  // Among the launcher's mapped windows (default: those now), the one of this size and place
  // (null when none is).
  xWindowAt(rect, windows = this.mappedWindows()) {
    const w = windows.find((m) => m.width === rect.width && m.height === rect.height && m.x === rect.x && m.y === rect.y);
    return w ? w.id : null;
  }

  // Holds the page of `label` at a state it shows for a moment only (a status the splash page
  // shows for two seconds), for whatever must see that state on screen. `shows` is the source of
  // a function that the page runs at each change of its document: what it returns once the state
  // is shown (null or false before) is what the page tells of it. Once the page has drawn two
  // frames with the state and still shows it, its main thread waits on a request to this process,
  // so no timer and no reply of the host moves it on and its window stays as drawn, until
  // `fn({ seen, window, windows })` is done: `seen` is what `shows` returned, `windows` the
  // launcher's mapped windows at that moment and `window` the one of `label` (null if it is not
  // on screen). `fn` may ask X but not the driver, which waits on the page meanwhile.
  async holdAt(label, what, shows, fn, ms = 60000) {
    await this.use(label);
    const rect = await bounded(`the rectangle of ${label}`, this.client.getWindowRect(), 5000);
    let arrived;
    const arrival = new Promise((resolve) => (arrived = resolve));
    const server = http.createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (c) => (body += c));
      req.on('end', () =>
        arrived({
          seen: JSON.parse(body),
          release: () => res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end(),
        }),
      );
    });
    await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
    try {
      await bounded('the script time-out', this.client.setTimeouts(undefined, undefined, ms + 30000), 5000);
      const page = bounded(
        `${what} in ${label}`,
        this.client.executeAsyncScript(
          `const [shows, url, ms] = arguments;
           const done = arguments[arguments.length - 1];
           const state = new Function('return (' + shows + ')()');
           let ended = false, framing = false;
           const end = (v) => {
             if (ended) return;
             ended = true;
             observer.disconnect();
             clearTimeout(timer);
             done(v);
           };
           const hold = (seen) => {
             const r = new XMLHttpRequest();
             r.open('POST', url, false);
             try {
               r.send(JSON.stringify(seen));
               end({ held: true });
             } catch (e) {
               // Also the release when the answer is refused; then this end comes too late to count.
               end({ held: false, last: 'its hold failed: ' + e });
             }
           };
           const look = () => {
             if (ended || framing || !state()) return;
             framing = true;
             requestAnimationFrame(() =>
               requestAnimationFrame(() => {
                 framing = false;
                 const seen = state();
                 if (seen) hold(seen);
                 else look();
               }),
             );
           };
           const observer = new MutationObserver(look);
           observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
           document.addEventListener('visibilitychange', look);
           const timer = setTimeout(() => end({ held: false, last: String(state()) }), ms);
           look();`,
          [shows, `http://127.0.0.1:${server.address().port}/`, ms],
        ),
        ms + 20000,
      );
      const first = await Promise.race([arrival, page]);
      if (!first.release) throw new Error(`${label} did not show ${what} on screen within ${ms} ms (it showed: ${first.last})`);
      let result;
      try {
        const windows = this.mappedWindows();
        result = await fn({ seen: first.seen, windows, window: this.xWindowAt(rect, windows) });
      } finally {
        first.release();
        await page.catch(() => {});
      }
      return result;
    } finally {
      server.close();
      server.closeAllConnections();
    }
  }

  // Ends the session, the launcher and the driver; keeps the data folder for inspection unless told.
  async stop({ keepData = false } = {}) {
    try {
      await bounded('closing the WebDriver session', this.client.deleteSession(), 10000);
    } catch {
      /* the launcher may already be gone */
    }
    try {
      process.kill(-this.driver.pid, 'SIGTERM');
    } catch {
      /* already ended */
    }
    killLaunchersUsing(this.programData);
    if (!keepData) fs.rmSync(this.programData, { recursive: true, force: true });
  }
}

// The processes started with this data folder (launchers, also relaunched ones, and their helpers).
export function processesUsing(programData) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!environ.split('\0').includes(`ProgramData=${programData}`)) continue;
      let exe = '';
      try {
        exe = fs.readlinkSync(`/proc/${pid}/exe`);
      } catch {
        /* a zombie has none */
      }
      found.push({ pid: Number(pid), exe });
    } catch {
      /* gone or not ours */
    }
  }
  return found;
}

const stallReportTool = path.join(repoRoot, 'scripts', 'lib', 'stall-report');

// What the processes of this data folder were doing when a wait on them ran out, taken before
// anything is killed: for each (the driver, the launchers and what they started) the stacks of
// every thread and the tail of the launcher's log, into <dir>/stall-report.txt and the test's
// output. Returns the report.
export function recordStall(programData, dir, why) {
  const procs = processesUsing(programData);
  const ours = new Set(procs.map((p) => p.pid));
  const parentOf = (pid) => {
    try {
      return Number(fs.readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) \S+ /s, '').split(' ')[0]);
    } catch {
      return 0;
    }
  };
  const log = path.join(programData, 'Vellora', 'logs', 'Vellora.log');
  let report = `stall report (${why})\n`;
  const roots = procs.filter((p) => !ours.has(parentOf(p.pid)));
  if (roots.length === 0) report += `no process of ${programData} is left\n`;
  for (const { pid } of roots) {
    const r = spawnSync(stallReportTool, [String(pid), log], { encoding: 'utf8', timeout: 300000, maxBuffer: 64 << 20 });
    report += (r.stdout || '') + (r.stderr || '') + (r.error ? `(${r.error.message})\n` : '');
  }
  try {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'stall-report.txt'), report);
  } catch {
    /* the output below still has it */
  }
  console.error(report);
  return report;
}

// The launcher outlives its driver when the session ends badly: find it by its data folder.
export function killLaunchersUsing(programData) {
  for (const { pid } of processesUsing(programData)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
}

// X windows that process `pid` has mapped (GTK names its windows' owner in _NET_WM_PID).
export function visibleWindowsOf(pid) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 5000 });
  return (r.stdout || '').split('\n').filter(Boolean);
}

// A screenshot of one X window, for launchers that no WebDriver session drives (after a relaunch).
export function screenshotWindow(scenario, windowId, name) {
  const dir = path.join(artifactsRoot, scenario);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // A window that has just been mapped is one flat colour until the web view first draws into it.
  const deadline = Date.now() + 10000;
  for (;;) {
    const r = spawnSync('import', ['-window', windowId, file], { timeout: 15000 });
    if (r.status !== 0) throw new Error(`import -window ${windowId} failed: ${r.stderr}`);
    const colours = spawnSync('identify', ['-format', '%k', file], { encoding: 'utf8', timeout: 15000 });
    if (Number(colours.stdout) > 1 || Date.now() > deadline) return file;
    spawnSync('sleep', ['0.2']);
  }
}
