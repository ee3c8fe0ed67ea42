// Commands arriving together, as the System Updates page sends them on a first sign-in while the
// page reads the configuration: installs of all three applications (three rounds of them), reads
// of the configuration and clearing of module caches, all sent at once through the main window's
// own command channel against the stand-in. Every call must answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';

const APPS = ['Kestril', 'Lumivar', 'Brontesk'];

scenario('a burst of concurrent commands gets every answer', async (ctx) => {
  await cloud.seed({ launcher: { mode: 'none' } });
  // Three module caches to clear, as a user of the modules page has them.
  const caches = ['p1', 'p2', 'p3'].map((p) => ({ domainId: 'd1', projectId: p }));
  for (const c of caches) {
    const dir = path.join(ctx.programData, 'Vellora', 'domains', 'Cache', c.domainId, c.projectId);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'state.bin'), 'cached');
  }

  const app = await ctx.start();
  await waitFor('the main window', () => app.isVisible('main'), 90000);
  // A first start has no config.json until the main page has written its default one (its first
  // read fails for that reason); the System Updates page only runs after that.
  const configFile = path.join(ctx.programData, 'Vellora', 'config.json');
  await waitFor('the default config.json of the main page', () => fs.existsSync(configFile), 60000);

  // The archives come from the stand-in's plain-HTTP listener on loopback.
  const origin = `http://127.0.0.1:${cloud.info().httpPort}`;
  const calls = [];
  // The same release in every round, as a page that asks again before the first answer has come.
  for (let round = 0; round < 3; round++) {
    for (const name of APPS) calls.push(['install_app', { url: `${origin}/downloads/${name}-1.0.0.zip`, appName: name, newVersion: '1.0.0' }]);
  }
  for (let i = 0; i < 12; i++) calls.push(['read_config', {}]);
  for (const c of caches) calls.push(['clear_project_cache', c]);
  // Mixed, so that reads and cache calls arrive between the installs rather than after them.
  const order = calls.map((c, i) => [((i * 7) % calls.length), c]).sort((a, b) => a[0] - b[0]).map(([, c]) => c);
  assert.equal(order.length, 24);

  // Sent in one go from the page; each answer is recorded in the page as it arrives.
  await app.exec(
    'main',
    `const calls = arguments[0];
     const answers = (window.__e2eBurst = calls.map(() => null));
     calls.forEach(([cmd, args], i) => {
       window.__VELLORA_INTERNALS__.invoke(cmd, args).then(
         (value) => { answers[i] = { cmd, ok: true, value }; },
         (error) => { answers[i] = { cmd, ok: false, error: String(error) }; },
       );
     });`,
    order,
  );
  const answered = () => app.exec('main', 'return window.__e2eBurst.filter((a) => a !== null).length');
  try {
    await waitFor('every answer of the burst', async () => (await answered()) === order.length, 180000, 500);
  } catch (e) {
    const got = await answered().catch(() => '?');
    throw new Error(`${e.message} (${got} of ${order.length} answered)`);
  } finally {
    await ctx.shot(app, 'main');
  }
  const answers = await app.exec('main', 'return window.__e2eBurst');

  // Reads of the configuration are never refused for being at the same time as other work.
  for (const a of answers.filter((x) => x.cmd === 'read_config')) {
    assert.ok(a.ok, `read_config failed: ${a.error}`);
    assert.ok(Array.isArray(a.value.apps), JSON.stringify(a.value));
  }
  for (const a of answers.filter((x) => x.cmd === 'clear_project_cache')) assert.ok(a.ok, `clear_project_cache: ${a.error}`);
  for (const c of caches) {
    assert.ok(!fs.existsSync(path.join(ctx.programData, 'Vellora', 'domains', 'Cache', c.domainId, c.projectId)));
  }
  // Three installations of one application at once share its archive file, so a round may lose
  // to another (the same bytes are written, but one may be emptied again while another unpacks);
  // each answers, and the last to start its download gets through.
  for (const name of APPS) {
    const mine = answers.filter((a, i) => a.cmd === 'install_app' && order[i][1].appName === name);
    assert.equal(mine.length, 3);
    for (const a of mine) assert.ok(a.ok ? a.value === null : typeof a.error === 'string' && a.error.length > 0, JSON.stringify(a));
    assert.ok(mine.some((a) => a.ok), `no install of ${name} got through: ${JSON.stringify(mine)}`);
  }

  // Afterwards the windows still answer, and config.json names each application with an
  // executable that is there.
  await app.exec(
    'main',
    `window.__e2eFinal = null;
     window.__VELLORA_INTERNALS__.invoke('read_config', {}).then(
       (c) => { window.__e2eFinal = { ok: true, c }; },
       (e) => { window.__e2eFinal = { ok: false, e: String(e) }; },
     );`,
  );
  const final = await waitFor('the read after the burst', () => app.exec('main', 'return window.__e2eFinal'), 60000, 200);
  assert.ok(final.ok, final.e);
  assert.deepEqual(final.c.apps.map((a) => a.name).sort(), [...APPS].sort());
  for (const a of final.c.apps) {
    assert.equal(a.version, '1.0.0');
    assert.ok(fs.existsSync(a.path), `config.json names ${a.path}, which is missing`);
  }
}, { timeout: 420000 });
