// One end-to-end scenario: its own data folder, the stand-in back at its start-up seed, every
// launcher it started stopped at the end, the launcher's log kept as an artefact beside the
// screenshots, and the log checked for every secret the stand-in handed out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { cloud } from './cloud.js';
import { Launcher, artifactsRoot, bounded, killLaunchersUsing, makeProgramData, recordStall, screenshotWindow } from './launcher.js';

// Text files under `dir`, recursively (the launcher's log folder and its console capture).
function textFiles(dir) {
  const out = [];
  let entries = [];
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...textFiles(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

export function scenario(name, fn, { timeout = 180000 } = {}) {
  test(name, { timeout }, async () => {
    const slug = name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').toLowerCase();
    const artifacts = path.join(artifactsRoot, slug);
    fs.rmSync(artifacts, { recursive: true, force: true });
    fs.mkdirSync(artifacts, { recursive: true });
    const programData = makeProgramData();
    const launchers = [];
    const ctx = {
      slug,
      artifacts,
      programData,
      // Secrets the scenario itself put where the launcher reads them (they count like issued ones).
      secrets: [],
      // The web views keep their profile (local storage, where the user-pool library keeps the
      // signed-in user) under XDG_DATA_HOME: one of its own per scenario, kept across its starts.
      env: {
        ...cloud.launcherEnv(),
        XDG_DATA_HOME: path.join(programData, 'xdg-data'),
        XDG_CACHE_HOME: path.join(programData, 'xdg-cache'),
      },
      logPath: path.join(programData, 'Vellora', 'logs', 'Vellora.log'),
      log() {
        try {
          return fs.readFileSync(this.logPath, 'utf8');
        } catch {
          return '';
        }
      },
      async start(options = {}) {
        const app = await Launcher.start({ programData, artifacts, ...options, env: { ...ctx.env, ...(options.env || {}) } });
        launchers.push(app);
        return app;
      },
      shot: (app, label, shotName) => app.screenshot(slug, label, shotName),
      // A picture of the window of `label` while its page is held at a state that it shows for a
      // moment only (Launcher.holdAt, `shows` a function's source run in the page); `during` runs
      // while the page is held, after the picture. Resolves to what the page told of the state
      // (`seen`) and the launcher's windows on screen then (`windows`, the picture's one `window`).
      async shotWhile(app, label, what, shows, { name = label, during = async () => {} } = {}) {
        return app.holdAt(label, what, shows, async (held) => {
          if (!held.window) throw new Error(`${label} showed ${what}, but no window of it is on screen: ${JSON.stringify(held.windows)}`);
          screenshotWindow(slug, held.window, name);
          await during(held);
          return held;
        });
      },
    };
    await cloud.reset();
    let failure;
    try {
      await fn(ctx);
    } catch (e) {
      failure = e;
      // A wait on the launcher ran out, or the driver lost it: what its processes were doing (or
      // that none is left), before anything is stopped.
      if (/timed out|took longer than|invalid session id|session deleted/.test(`${e.name} ${e.message}`) && !fs.existsSync(path.join(artifacts, 'stall-report.txt')))
        recordStall(programData, artifacts, e.message);
      // What the main window showed when the scenario failed: CI keeps little more than the name.
      const last = launchers[launchers.length - 1];
      if (last) await bounded('a screenshot of the failure', last.screenshot(slug, 'main', 'failure'), 20000).catch(() => {});
    }
    for (const app of launchers) await app.stop({ keepData: true });
    killLaunchersUsing(programData);

    // Keep what the launcher wrote, then look for secrets in it.
    const logs = [...textFiles(path.join(programData, 'Vellora', 'logs')), path.join(programData, 'webdriver.log')].filter((f) =>
      fs.existsSync(f),
    );
    for (const f of logs) fs.copyFileSync(f, path.join(artifacts, path.basename(f)));
    const leaks = [];
    try {
      const secrets = [...(await cloud.secrets()), ...ctx.secrets];
      for (const f of logs) {
        const text = fs.readFileSync(f, 'latin1');
        for (const s of secrets) if (text.includes(s)) leaks.push(`${path.basename(f)} holds a secret (${s.slice(0, 12)}...)`);
      }
    } catch (e) {
      leaks.push(`the log check could not run: ${e.message}`);
    } finally {
      fs.rmSync(programData, { recursive: true, force: true });
    }
    if (failure && leaks.length) failure.message += `\nand: ${leaks.join('; ')}`;
    if (failure) throw failure;
    assert.deepEqual(leaks, [], 'no token or key may reach a log');
  });
}
