// Start-up: the handshake of the three pages, the splash page with the word-mark and its status
// while the stand-in has no update, then the main window.
import assert from 'node:assert/strict';
import { cloud } from '../lib/cloud.js';
import { statusShows, waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

const UP_TO_DATE = 'Launcher is up to date - v2.1.10';

scenario('start-up reaches the main window', async (ctx) => {
  await cloud.seed({ launcher: { mode: 'none' } });
  const app = await ctx.start();

  // One process, three web views: the driver sees each of them as a window.
  assert.equal((await app.client.getWindowHandles()).length, 3);
  await app.recordStatus('splash_window');

  // The splash page shows its result for its last three seconds, which a busy machine may spend
  // on a few commands: the page is held there while it is looked at and its picture taken.
  const WORD_MARK = `() => {
    const i = document.querySelector('img[alt="Vellora Logo"]');
    return i && { src: i.getAttribute('src'), loaded: i.complete && i.naturalWidth > 0, width: i.getBoundingClientRect().width };
  }`;
  const { seen: shown, windows, window } = await ctx.shotWhile(app, 'splash_window', `"${UP_TO_DATE}"`, statusShows(UP_TO_DATE, WORD_MARK));
  assert.equal(shown.visibility, 'visible', 'the splash window is on screen');
  assert.deepEqual(windows.map((w) => w.id), [window], 'the splash window is the only one on screen: the main window waits for it, nothing to migrate');
  assert.deepEqual(shown.more, { src: '/logo-vellora-white.svg', loaded: true, width: 300 }, 'the word-mark is shown');
  assert.equal(shown.title, 'Vellora Launcher');

  await waitFor('the main window', () => app.isVisible('main'), 30000);
  await waitFor('the splash window to be hidden', async () => !(await app.isVisible('splash_window')), 10000);
  assert.equal(await app.isVisible('migration_window'), false, 'nothing to migrate');
  await app.waitForLog('main-finished', '[main] emit: main-finished', 10000);
  assert.equal(await app.exec('main', 'return document.title'), 'Vellora Launcher');
  await ctx.shot(app, 'main');

  // What the splash page showed, in order: the check's label, then the result for its last seconds.
  const seen = await app.seenStatus('splash_window');
  assert.ok(seen.includes('Checking for update...'), `labels seen: ${JSON.stringify(seen)}`);
  assert.equal(seen[seen.length - 1], UP_TO_DATE, `labels seen: ${JSON.stringify(seen)}`);
  assert.ok(!seen.includes('Update failed'), `labels seen: ${JSON.stringify(seen)}`);

  // The launcher asked the stand-in's update feed, with its target and version, over HTTPS.
  const asked = await cloud.launcherRequests();
  assert.deepEqual(
    asked.map((r) => [r.method, r.path, r.status]),
    [['GET', '/updater/launcher/linux/2.1.10', 204]],
  );

  const log = ctx.log();
  for (const line of [
    `[Splash] ${UP_TO_DATE}`,
    '[Splash] Check: hasMigrated: false - canUninstall: false',
    "No need to migrate -> emit('main-start')",
    '[main] Received main-start',
  ]) {
    assert.ok(log.includes(line), `the log has ${line}`);
  }
  assert.equal((log.match(/LOG Started/g) || []).length, 1, 'one start');
});
