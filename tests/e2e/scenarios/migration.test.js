// First start on a machine with the earlier launcher: the migration window shows the progress,
// the user's domains, applications and session come over, and the main window follows.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import { processesUsing, screenshotWindow, visibleWindowsOf, waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

// Relative path -> SHA-256 of every file under `dir`.
function tree(dir, base = dir, out = {}) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) tree(p, base, out);
    else out[path.relative(base, p)] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
  }
  return out;
}

function write(file, data) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

// What the earlier launcher leaves on a machine: its data folder with the domain cache, two
// installed applications and its config.json (with the user's session), and its program folder.
function earlierLauncher(programData, programFiles, session) {
  const data = path.join(programData, 'Brackwold');
  for (let d = 1; d <= 3; d++) {
    for (let m = 1; m <= 40; m++) {
      write(path.join(data, 'domains', 'cache', `d-000${d}`, `p-${String(m).padStart(4, '0')}`, 'scene.bin'), crypto.randomBytes(96 * 1024));
      write(path.join(data, 'domains', 'cache', `d-000${d}`, `p-${String(m).padStart(4, '0')}`, 'meta.json'), JSON.stringify({ d, m }));
    }
  }
  write(path.join(data, 'BrackwoldKestril', '1.2.0', 'BrackwoldKestril.exe'), 'kestril 1.2.0');
  write(path.join(data, 'BrackwoldKestril', '1.2.0', 'data', 'levels.pak'), crypto.randomBytes(512 * 1024));
  write(path.join(data, 'BrackwoldLumivar', '2.0.1', 'Lumivar.exe'), 'lumivar 2.0.1');
  const config = {
    apps: [{ name: 'Kestril', path: path.join(data, 'BrackwoldKestril', '1.2.0', 'BrackwoldKestril.exe'), version: '1.2.0' }],
    data_path: path.join(data, 'domains'),
    environment: 'production',
    credentials: { access_token: session.accessToken, id_token: session.idToken, expiry_time: session.expiresAt },
    authtimeout: 1769817600000,
  };
  write(path.join(data, 'config.json'), JSON.stringify(config, null, 2));
  write(path.join(programFiles, 'Brackwold', 'Brackwold.exe'), 'brackwold');
  return data;
}

scenario('migration from the earlier launcher', async (ctx) => {
  await cloud.seed({ launcher: { mode: 'none' } });
  // The user had signed in with the earlier launcher: a real session of the stand-in's pool.
  const session = await cloud.signIn('test.user@example.com', 'Test-Passw0rd!');
  assert.equal((await cloud.secrets()).length, 3, 'the log check has the session to look for');
  const programFiles = path.join(ctx.programData, 'Program Files');
  const brackwold = earlierLauncher(ctx.programData, programFiles, session);
  const cacheBefore = tree(path.join(brackwold, 'domains', 'cache'));
  const kestrilBefore = tree(path.join(brackwold, 'BrackwoldKestril'));
  const vellora = path.join(ctx.programData, 'Vellora');

  const app = await ctx.start({ env: { PROGRAMFILES: programFiles } });
  await app.recordStatus('migration_window');

  await waitFor('the migration window', () => app.isVisible('migration_window'), 60000, 100);
  assert.equal(await app.isVisible('splash_window'), false, 'the splash window made way');
  assert.equal(await app.isVisible('main'), false, 'the main window waits for the migration');
  // The run pauses a second after ending Brackwold's processes: the bar shows that report. The
  // page's own record of its reports is read, as a busy machine may poll past the pause.
  await waitFor(
    'the first report on the migration window',
    async () => (await app.seenStatus('migration_window')).includes('Closing Brackwold processes...'),
    60000,
    50,
  );
  // The run may end while the picture is taken, and the web view's own snapshot of a window
  // that is being hidden never comes: the window is shot through X, if it is still shown.
  const launcher = processesUsing(ctx.programData).find((p) => p.exe === fs.realpathSync(app.exe));
  const [shown] = launcher ? visibleWindowsOf(launcher.pid) : [];
  if (shown) {
    try {
      screenshotWindow(ctx.slug, shown, 'migration_window');
    } catch (e) {
      console.log(`the migration window ended before its picture was taken: ${e.message}`);
    }
  }
  assert.equal(await app.exec('migration_window', 'return document.title'), 'Migration Assistant');

  await waitFor('the main window', () => app.isVisible('main'), 60000);
  await waitFor('the migration window to be hidden', async () => !(await app.isVisible('migration_window')), 30000);
  await app.waitForLog('main-finished', '[main] emit: main-finished', 30000);
  await ctx.shot(app, 'main');

  // The page followed the run. Reports that follow each other within one frame are drawn once,
  // so what the page showed is the run's reports in their order, with some left out; the
  // second-long pause after ending Brackwold's processes is always on screen.
  const seen = await app.seenStatus('migration_window');
  const reports = [
    'Initializing...',
    'Starting migration...',
    'Closing Brackwold processes...',
    'Migrating Brackwold domains...',
    'Migrating domains...',
    'Migration of domains completed',
    'Migrating Brackwold apps...',
    'Migrating Kestril',
    'Kestril migrated successfully',
    'Migrating Lumivar',
    'Lumivar migrated successfully',
    'Migrating config file...',
    'Uninstalling Brackwold Launcher...',
    'Cleanup...',
    'Removing Brackwold data...',
    'Finalizing migration...',
    'Migration complete!',
  ];
  let at = -1;
  for (const text of seen) {
    const i = reports.indexOf(text, at + 1);
    assert.ok(i > at, `"${text}" is a report of the run, in its order; seen: ${JSON.stringify(seen)}`);
    at = i;
  }
  assert.ok(seen.includes('Closing Brackwold processes...'), `seen: ${JSON.stringify(seen)}`);
  assert.equal(seen[seen.length - 1], 'Migration complete!', `seen: ${JSON.stringify(seen)}`);
  assert.equal(await app.text('migration_window', '#status'), 'Migration complete!');

  // On disk: everything moved, the earlier data folder gone, the marker written. The domain cache
  // joins the module caches, whose folder is spelt "Cache" (one folder on Windows).
  assert.deepEqual(tree(path.join(vellora, 'domains', 'Cache')), cacheBefore, 'the domain cache moved whole');
  assert.deepEqual(tree(path.join(vellora, 'Kestril')), kestrilBefore, 'Kestril moved whole');
  assert.equal(fs.readFileSync(path.join(vellora, 'Lumivar', '2.0.1', 'Lumivar.exe'), 'utf8'), 'lumivar 2.0.1');
  assert.equal(fs.existsSync(brackwold), false, "the earlier launcher's data folder is gone");
  const marker = fs.statSync(path.join(vellora, '.brackwold_migration_complete'));
  assert.ok(marker.isFile() && marker.size === 0, 'the marker is an empty file');
  // Nothing registered an uninstaller here, so the program folder stays as it was.
  assert.ok(fs.existsSync(path.join(programFiles, 'Brackwold', 'Brackwold.exe')));

  const config = JSON.parse(fs.readFileSync(path.join(vellora, 'config.json'), 'utf8'));
  assert.equal(config.environment, 'production');
  assert.equal(config.data_path, path.join(vellora, 'domains'));
  assert.deepEqual(config.credentials, { access_token: session.accessToken, id_token: session.idToken, expiry_time: session.expiresAt });
  assert.equal(config.authtimeout, 1769817600000);
  assert.deepEqual(
    config.apps.map((a) => [a.name, a.version, a.path]).sort(),
    [
      ['Kestril', '1.2.0', path.join(vellora, 'Kestril', '1.2.0', 'BrackwoldKestril.exe')],
      ['Lumivar', '2.0.1', path.join(vellora, 'Lumivar', '2.0.1', 'Lumivar.exe')],
    ],
  );

  const log = ctx.log();
  for (const line of ['Migration process complete.', 'Brackwold app cannot be uninstalled.', '[Migration] Removing leftover Brackwold data at ']) {
    assert.ok(log.includes(line), `the log has ${line}`);
  }

  // The next start: Brackwold's program folder is still there, so only the marker tells that
  // the move is done. The splash page hands over straight to the main window.
  await app.stop({ keepData: true });
  const again = await ctx.start({ env: { PROGRAMFILES: programFiles } });
  await waitFor('the main window of the next start', () => again.isVisible('main'), 60000);
  const next = ctx.log().split(/^.*LOG Started.*$/m)[2] || '';
  assert.ok(next.includes('[Splash] Check: hasMigrated: true - canUninstall: false'), 'the splash page sees the marker');
  assert.ok(next.includes("No need to migrate -> emit('main-start')"));
  assert.ok(!next.includes("Window 'migration_window' shown"), 'no second migration');
  assert.equal(await again.text('migration_window', '[data-part=label]'), null, 'the migration page never started');
  await ctx.shot(again, 'main', 'main-next-start');
});
