// The splash page's self-update against the stand-in's launcher feed. Each scenario runs a copy
// of the launcher, because a successful update replaces the running executable.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import { launcherExe, processesUsing, screenshotWindow, statusShows, visibleWindowsOf, waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

function copyLauncher(ctx) {
  const dir = path.join(ctx.programData, 'Programs');
  fs.mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, 'Vellora');
  fs.copyFileSync(launcherExe, exe);
  fs.chmodSync(exe, 0o755);
  return exe;
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const starts = (log) => log.split(/^.*LOG Started.*$/m).length - 1;
// A status of the splash page, shown for a few seconds before the page moves on: its picture is
// taken while the page is held at it.
const shotOfStatus = (ctx, app, text, options) => ctx.shotWhile(app, 'splash_window', `"${text}"`, statusShows(text), options);

scenario('a signed update is installed and the new executable starts', async (ctx) => {
  const exe = copyLauncher(ctx);
  // The new release: this launcher with a stamp of its own at the end (an ELF file ignores it),
  // so the file on disk tells whether the update replaced it.
  const stamp = `\nvellora-e2e-package ${crypto.randomUUID()}\n`;
  const pkgFile = path.join(ctx.programData, 'release', 'Vellora-2.1.11');
  fs.mkdirSync(path.dirname(pkgFile), { recursive: true });
  fs.writeFileSync(pkgFile, Buffer.concat([fs.readFileSync(exe), Buffer.from(stamp)]));
  await cloud.seed({ launcher: { mode: 'signed', version: '2.1.11', notes: 'End-to-end release', packageFile: pkgFile } });

  const app = await ctx.start({ exe });
  const first = processesUsing(ctx.programData).find((p) => p.exe === exe);
  assert.ok(first, 'the launcher copy runs');
  await app.recordStatus('splash_window');

  // The page relaunches 3 s after this status; the relaunched copy asks the feed again at its
  // start, and by then the feed has nothing newer: it is changed while the page is held.
  await shotOfStatus(ctx, app, 'Update installed. Relaunching...', { during: () => cloud.seed({ launcher: { mode: 'none' } }) });
  const seen = await app.seenStatus('splash_window');
  assert.ok(!seen.includes('Update failed'), `labels seen: ${JSON.stringify(seen)}`);
  for (const label of seen.filter((t) => t.startsWith('Downloading...'))) {
    assert.match(label, /^Downloading\.\.\. \(\d+\.\d%\)$/);
  }
  assert.ok(fs.readFileSync(exe).equals(fs.readFileSync(pkgFile)), 'the executable on disk is the signed package');
  assert.equal(fs.statSync(exe).mode & 0o777, 0o755, 'and stays executable');
  assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['Vellora'], 'no temporary file left beside it');

  // The old process ends and a new one starts from the replaced file and reaches the main window.
  await waitFor('the relaunch', () => starts(ctx.log()) === 2, 60000);
  const afterRelaunch = () => ctx.log().split(/^.*LOG Started.*$/m)[2] || '';
  // Its splash page shows its result for its last two seconds: keep a picture of it.
  await waitFor('the relaunched splash page', () => afterRelaunch().includes('[Splash] Check: hasMigrated:'), 60000, 100);
  const relaunched = processesUsing(ctx.programData).find((p) => p.exe === exe && p.pid !== first.pid);
  assert.ok(relaunched, 'a new launcher process runs the replaced file');
  const splashWindows = await waitFor('the relaunched splash window', () => {
    const w = visibleWindowsOf(relaunched.pid);
    return w.length === 1 && w;
  }, 5000, 100);
  await new Promise((r) => setTimeout(r, 300));
  // Those two seconds may be over before the picture is: X then refuses to read the hidden window
  // ("Resource temporarily unavailable"). The picture is kept when it can be taken; what the
  // scenario checks is in the log below.
  try {
    screenshotWindow(ctx.slug, splashWindows[0], 'splash-after-relaunch');
  } catch (e) {
    console.log(`the relaunched splash was hidden before its picture was taken: ${e.message}`);
  }
  await waitFor(
    'the main window of the relaunched launcher',
    () => ctx.log().split(/^.*LOG Started.*$/m)[2]?.includes("[show_focus_emit] Window 'main' shown"),
    60000,
  );
  const now = processesUsing(ctx.programData).filter((p) => p.exe === exe);
  assert.equal(now.length, 1, `one launcher runs: ${JSON.stringify(now)}`);
  assert.notEqual(now[0].pid, first.pid, 'it is a new process');
  const windows = await waitFor('a window of the relaunched launcher', () => {
    const w = visibleWindowsOf(now[0].pid);
    return w.length === 1 && w;
  }, 10000);
  screenshotWindow(ctx.slug, windows[0], 'main-after-relaunch');

  const [before, after] = ctx.log().split(/^.*LOG Started.*$/m).slice(1);
  for (const line of [
    '[Splash] Update available: 2.1.11 - Current version: 2.1.10',
    '[Splash] Update download started...',
    '[Splash] Update download finished',
    '[Splash] Installing update...',
    '[Splash] Update installed. Relaunching...',
  ]) {
    assert.ok(before.includes(line), `the first run logs ${line}`);
  }
  assert.ok(after.includes(`Current exe path: ${exe}`), 'the relaunched process runs the same path');
  assert.ok(after.includes('[Splash] Launcher is up to date - v2.1.10'), 'the relaunched copy finds itself current');
  assert.ok(!after.includes('Update failed'));

  const asked = (await cloud.launcherRequests()).map((r) => [r.path, r.status]);
  assert.deepEqual(asked, [
    ['/updater/launcher/linux/2.1.10', 200],
    ['/downloads/launcher/Vellora-2.1.11', 200],
    ['/updater/launcher/linux/2.1.10', 204],
  ]);
});

scenario('a tampered update is refused and the start-up goes on', async (ctx) => {
  const exe = copyLauncher(ctx);
  const before = sha256(exe);
  await cloud.seed({ launcher: { mode: 'tampered', version: '2.1.11' } });

  const app = await ctx.start({ exe });
  await app.recordStatus('splash_window');
  const { seen: shown } = await shotOfStatus(ctx, app, 'Update failed');
  assert.equal(shown.visibility, 'visible');

  await waitFor('the main window', () => app.isVisible('main'), 30000);
  await waitFor('the splash window to be hidden', async () => !(await app.isVisible('splash_window')), 10000);
  await app.waitForLog('main-finished', '[main] emit: main-finished', 10000);
  await ctx.shot(app, 'main');

  assert.equal(sha256(exe), before, 'the launcher on disk is untouched');
  assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['Vellora'], 'nothing left beside it');
  const seen = await app.seenStatus('splash_window');
  assert.equal(seen[seen.length - 1], 'Update failed', `labels seen: ${JSON.stringify(seen)}`);
  assert.ok(!seen.includes('Update installed. Relaunching...'), `labels seen: ${JSON.stringify(seen)}`);

  const log = ctx.log();
  assert.ok(log.includes('[Splash] Update available: 2.1.11 - Current version: 2.1.10'));
  assert.ok(log.includes('[Splash] Update failed'));
  assert.match(log, /ERROR .*Update check failed: .*signature/, 'refused for its signature, not for anything else');
  assert.ok(!log.includes('[Splash] Installing update...'), 'a package that fails its check is never installed');
  assert.equal(log.split(/^.*LOG Started.*$/m).length - 1, 1, 'no relaunch');
  const asked = (await cloud.launcherRequests()).map((r) => [r.path, r.status]);
  assert.deepEqual(asked, [
    ['/updater/launcher/linux/2.1.10', 200],
    ['/downloads/launcher/Vellora-2.1.11', 200],
  ]);
});

// A package that passes its signature but is an archive (of this very launcher) is not an
// executable: writing it over the running program would leave nothing that starts.
for (const format of ['zip', 'tar.gz']) {
  scenario(`a signed ${format} package is refused and the installed launcher stays`, async (ctx) => {
    const exe = copyLauncher(ctx);
    const before = sha256(exe);
    await cloud.seed({ launcher: { mode: 'signed', version: '2.1.11', format, packageFile: exe } });

    const app = await ctx.start({ exe });
    await app.recordStatus('splash_window');
    await shotOfStatus(ctx, app, 'Update failed');
    await waitFor('the main window', () => app.isVisible('main'), 30000);

    assert.equal(sha256(exe), before, 'the launcher on disk is untouched');
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['Vellora'], 'nothing left beside it');
    const log = ctx.log();
    assert.ok(log.includes('[Splash] Installing update...'), 'the package passed its signature');
    assert.ok(log.includes('the package is not a Linux x86_64 executable'), 'refused as no executable for this machine');
    assert.equal(starts(log), 1, 'no relaunch');
    const asked = (await cloud.launcherRequests()).map((r) => [r.path, r.status]);
    assert.deepEqual(asked, [
      ['/updater/launcher/linux/2.1.10', 200],
      [`/downloads/launcher/Vellora-2.1.11.${format}`, 200],
    ]);
  });
}
