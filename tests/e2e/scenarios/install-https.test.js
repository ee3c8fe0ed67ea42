// install_app in a test build takes the archive's address that the stand-in's update lookup gives,
// an https address served with the stand-in's own test CA, and installs from it: the download
// trusts what every other HTTP client of a test build trusts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import { bounded, waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

scenario('install_app downloads over https from the stand-in', async (ctx) => {
  await cloud.seed({ launcher: { mode: 'none' }, apps: { kestril: { version: '1.4.0' }, lumivar: null, brontesk: null } });
  const lookup = await fetch(`http://127.0.0.1:${cloud.info().httpPort}/api/updater/kestril/win64/0.0.0`, {
    signal: AbortSignal.timeout(10000),
  });
  // The harness asks on the plain listener, which names itself in the answer; the launcher is
  // given the same archive on the https listener, as the pages get it from the https lookup.
  const offer = await lookup.json();
  const archive = new URL(offer.url).pathname;
  assert.equal(archive, '/downloads/Kestril-1.4.0.zip');
  const url = `https://127.0.0.1:${cloud.info().httpsPort}${archive}`;

  const app = await ctx.start();
  await waitFor('the main window', () => app.isVisible('main'), 60000);
  const client = await app.use('main');
  // The driver's own limit for an asynchronous script is 30 s by default: too short for a loaded machine.
  await client.setTimeouts(undefined, undefined, 120000);
  const reply = await bounded(
    'install_app',
    client.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__VELLORA_INTERNALS__
         .invoke('install_app', arguments[0])
         .then((r) => done({ ok: true, value: r }), (e) => done({ ok: false, error: String(e && e.message ? e.message : e) }));`,
      [{ url, appName: 'Kestril', newVersion: '1.4.0', currentVersion: null }],
    ),
    120000,
  );
  assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: true, error: undefined }, 'install_app replied');
  assert.equal(reply.value, null);

  const root = path.join(ctx.programData, 'Vellora');
  const exe = path.join(root, 'Kestril', '1.4.0', 'Kestril.exe');
  assert.ok(fs.statSync(exe).isFile(), 'the executable is unpacked');
  const config = JSON.parse(fs.readFileSync(path.join(root, 'config.json'), 'utf8'));
  assert.deepEqual(config.apps, [{ name: 'Kestril', path: exe, version: '1.4.0' }]);
  assert.ok(!fs.existsSync(path.join(root, 'Kestril.zip')), 'the archive is gone');

  const asked = (await cloud.state()).requests.filter((r) => r.path.startsWith('/downloads/'));
  assert.deepEqual(
    asked.map((r) => [r.method, r.path, r.status]),
    [['GET', '/downloads/Kestril-1.4.0.zip', 200]],
  );
});
