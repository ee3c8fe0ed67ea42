// A second start while the launcher runs: the second copy hands over and ends with 0 before it
// opens a window; the running copy logs the attempt and its windows stay as they are.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import { launcherExe, sleep, visibleWindowsOf, waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

scenario('a second start is refused and logged', async (ctx) => {
  await cloud.seed({ launcher: { mode: 'none' } });
  const app = await ctx.start();
  await waitFor('the main window', () => app.isVisible('main'), 60000);
  await app.waitForLog('main-finished', '[main] emit: main-finished', 10000);

  const cwd = fs.mkdtempSync(path.join(ctx.programData, 'second-'));
  const args = ['--from-e2e', 'say "hi"'];
  const second = spawn(launcherExe, args, {
    cwd,
    env: { ...process.env, ...ctx.env, ProgramData: ctx.programData },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  second.stdout.on('data', (d) => (output += d));
  second.stderr.on('data', (d) => (output += d));
  const ended = new Promise((resolve) => second.on('exit', (code, signal) => resolve({ code, signal })));
  let windowSeen = false;
  let result;
  const deadline = Date.now() + 20000;
  while (!result && Date.now() < deadline) {
    if (visibleWindowsOf(second.pid).length > 0) windowSeen = true;
    result = await Promise.race([ended, sleep(50).then(() => null)]);
  }
  if (!result) second.kill('SIGKILL');
  assert.deepEqual(result, { code: 0, signal: null }, `the second copy ends with 0; its output: ${output}`);
  assert.equal(windowSeen, false, 'the second copy opened no window');

  const warn =
    'WARN vellora_launcher: EVENT (single-instance): Only a single instance of this app is allowed. ' +
    `Closing detected new process. Vellora, ["--from-e2e", "say \\"hi\\""], ${cwd}`;
  await app.waitForLog('the single-instance warning', warn, 10000);
  assert.equal(ctx.log().split(warn).length - 1, 1, 'one warning');
  // The second copy ends before it sets up: the log has one start, and no end.
  assert.equal((ctx.log().match(/LOG Started/g) || []).length, 1);
  assert.ok(!ctx.log().includes('Application exited with code'));

  // The running copy carries on as it was: main on screen, nothing else shown.
  assert.equal((await app.client.getWindowHandles()).length, 3);
  assert.equal(await app.isVisible('main'), true);
  assert.equal(await app.isVisible('splash_window'), false);
  assert.equal(await app.isVisible('migration_window'), false);
  await ctx.shot(app, 'main');
});
