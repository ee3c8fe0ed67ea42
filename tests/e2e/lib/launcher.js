// Starts the real launcher through WebKitWebDriver and drives its three windows.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebDriver from 'webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const launcherExe = process.env.VELLORA_EXE || path.join(repoRoot, 'build', 'Vellora');
export const artifactsRoot = process.env.VELLORA_E2E_ARTIFACTS || path.join(repoRoot, 'build', 'e2e-artifacts');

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

// Polls `fn` until it returns a truthy value; fails with `what` after `ms`.
export async function waitFor(what, fn, ms = 30000, every = 200) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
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

export class Launcher {
  constructor({ driver, client, programData, driverLog }) {
    this.driver = driver;
    this.client = client;
    this.programData = programData;
    this.driverLog = driverLog;
    this.labels = new Map(); // label -> window handle
  }

  // env: extra environment for the launcher (the driver passes its own environment on).
  static async start({ programData = makeProgramData(), env = {} } = {}) {
    const port = await freePort();
    const driverLog = path.join(programData, 'webdriver.log');
    const out = fs.openSync(driverLog, 'a');
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, NO_COLOR: '1', VELLORA_AUTOMATION: '1', ProgramData: programData, ...env },
      stdio: ['ignore', out, out],
      detached: true,
    });
    await waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 15000);
    const client = await WebDriver.newSession({
      hostname: '127.0.0.1',
      port,
      logLevel: 'silent',
      connectionRetryCount: 0,
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcherExe, args: [] } },
      },
    });
    return new Launcher({ driver, client, programData, driverLog });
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
    return this.client.executeScript(script, args);
  }

  // Whether the page of `label` is on screen (the web view reports its visibility to the page).
  async isVisible(label) {
    return (await this.exec(label, 'return document.visibilityState')) === 'visible';
  }

  async screenshot(scenario, label) {
    const dir = path.join(artifactsRoot, scenario);
    fs.mkdirSync(dir, { recursive: true });
    await this.use(label);
    const png = await this.client.takeScreenshot();
    const file = path.join(dir, `${label}.png`);
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  // Ends the session, the launcher and the driver; keeps the data folder for inspection unless told.
  async stop({ keepData = false } = {}) {
    try {
      await this.client.deleteSession();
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

// The launcher outlives its driver when the session ends badly: find it by its data folder.
export function killLaunchersUsing(programData) {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (environ.split('\0').includes(`ProgramData=${programData}`)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      /* gone or not ours */
    }
  }
}
