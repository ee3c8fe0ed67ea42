// What a faulty or hostile page can send: each of the 17 commands called from the main window
// with wrong types, missing keys, arguments that are no object, huge strings and deeply nested
// values. Every call must answer (a command that takes arguments refuses the bad ones with its
// error naming the key), and the launcher must go on serving the page afterwards.
//
// The values are built inside the page from small descriptions, so that only short texts cross
// the WebDriver connection; the answers come back cut to their first characters.
import assert from 'node:assert/strict';
import { waitFor } from '../lib/launcher.js';
import { cloud } from '../lib/cloud.js';
import { scenario } from '../lib/scenario.js';

const HUGE = 4 << 20; // characters of a huge string
const DEEP = 20000; // levels of a nested value

// The commands with the kind of each argument they decode, in decoding order, and a harmless
// value of that kind: with every other key valid, a bad value of one key must be refused naming
// that key. No valid set reaches anything outside the launcher's data folder: the download goes
// to a closed loopback port, the paths name nothing, and the explorer gets a relative path.
const WITH_ARGS = {
  greet: { name: ['text', 'still here'] },
  frontend_log: { level: ['level', 'Info'], message: ['text', 'from the hostile page'] },
  update_config_credentials: {
    accessToken: ['text', 'access'],
    idToken: ['text', 'id'],
    expiryTime: ['u64', 1],
    authtimeout: ['i64', 1],
  },
  install_app: {
    url: ['text', 'http://127.0.0.1:1/none.zip'],
    appName: ['text', 'Kestril'],
    newVersion: ['text', '1.0.0'],
    currentVersion: ['optional', null],
  },
  uninstall_app: { appName: ['text', 'Nothing'] },
  launch_program: { path: ['text', '/nonexistent/Kestril.exe'], args: ['list', ['--x']] },
  open_in_explorer: { path: ['text', 'not/absolute'] },
  exists_project_cache: { domainId: ['text', 'd'], projectId: ['text', 'p'] },
  clear_project_cache: { domainId: ['text', 'd'], projectId: ['text', 'p'] },
};
const WITHOUT_ARGS = [
  'gitversion',
  'has_migrated_brackwold',
  'read_config',
  'write_default_config',
  'can_uninstall_brackwold',
  'uninstall_app_brackwold',
  'migrate_brackwold_vellora',
  'migration_status',
];

// Values of the wrong type for each kind (descriptions the page turns into values).
const WRONG = {
  text: [{ t: 'int' }, { t: 'bool' }, { t: 'null' }, { t: 'list' }, { t: 'map' }, { t: 'deep' }],
  optional: [{ t: 'int' }, { t: 'list' }, { t: 'deep' }],
  list: [{ t: 'str' }, { t: 'map' }, { t: 'listOfInt' }, { t: 'deep' }],
  u64: [{ t: 'str' }, { t: 'neg' }, { t: 'float' }, { t: 'huge' }, { t: 'deep' }],
  i64: [{ t: 'str' }, { t: 'beyond' }, { t: 'float' }, { t: 'deep' }],
  level: [{ t: 'int' }, { t: 'str' }, { t: 'bigMap' }, { t: 'deep' }],
};

function cases() {
  const out = [];
  for (const [cmd, keys] of Object.entries(WITH_ARGS)) {
    const names = Object.keys(keys);
    const valid = Object.fromEntries(names.map((k) => [k, { t: 'value', v: keys[k][1] }]));
    const first = names[0];
    // Nothing, or no object at all: the first key is missing.
    for (const args of [{ t: 'map0' }, { t: 'list' }, { t: 'str' }, { t: 'int' }]) {
      out.push({ cmd, args, expect: { key: first, missing: true } });
    }
    for (const key of names) {
      const [kind] = keys[key];
      if (kind !== 'optional') {
        const rest = { ...valid };
        delete rest[key];
        out.push({ cmd, args: { t: 'fields', fields: rest }, expect: { key, missing: true } });
      }
      for (const bad of WRONG[kind]) out.push({ cmd, args: { t: 'fields', fields: { ...valid, [key]: bad } }, expect: { key } });
      // A huge text of the right type: the body runs and answers as it sees fit.
      if (kind === 'text' || kind === 'optional') {
        out.push({ cmd, args: { t: 'fields', fields: { ...valid, [key]: { t: 'huge' } } }, expect: { any: true } });
      }
    }
  }
  for (const cmd of WITHOUT_ARGS) {
    for (const args of [{ t: 'list' }, { t: 'deep' }, { t: 'fields', fields: { junk: { t: 'huge' }, more: { t: 'deep' } } }]) {
      out.push({ cmd, args, expect: { any: true } });
    }
  }
  return out;
}

scenario(
  'the commands refuse what a hostile page sends and the launcher keeps running',
  async (ctx) => {
    await cloud.seed({ launcher: { mode: 'none' } });
    const app = await ctx.start();
    await waitFor('the main window', () => app.isVisible('main'), 90000);

    const all = cases();
    // One call after the other, each bounded; the page records each answer as it comes.
    await app.exec(
      'main',
      `const [all, HUGE, DEEP] = arguments;
       const make = (d) => {
         switch (d.t) {
           case 'value': return d.v;
           case 'int': return 5;
           case 'bool': return true;
           case 'null': return null;
           case 'str': return 'text';
           case 'neg': return -1;
           case 'float': return 1.5;
           case 'beyond': return 2 ** 64;
           case 'list': return ['a'];
           case 'listOfInt': return [1, 2];
           case 'map': return { a: 1 };
           case 'map0': return {};
           case 'bigMap': return { Info: null, Warn: null };
           case 'huge': return 'x'.repeat(HUGE);
           case 'deep': { let v = 'bottom'; for (let i = 0; i < DEEP; i++) v = [v]; return v; }
           case 'fields': return Object.fromEntries(Object.entries(d.fields).map(([k, f]) => [k, make(f)]));
         }
         throw new Error('unknown value ' + d.t);
       };
       const cut = (s) => (s.length > 300 ? s.slice(0, 300) + '... (' + s.length + ' characters)' : s);
       const results = (window.__e2eHostile = []);
       (async () => {
         for (const c of all) {
           let args;
           try { args = make(c.args); } catch (e) { results.push({ ok: false, error: 'page: ' + e }); continue; }
           const bound = new Promise((_, reject) => setTimeout(() => reject(new Error("no answer in 30 s")), 30000));
           try {
             const value = await Promise.race([window.__VELLORA_INTERNALS__.invoke(c.cmd, args), bound]);
             results.push({ ok: true, value: cut(JSON.stringify(value) ?? 'undefined') });
           } catch (e) {
             results.push({ ok: false, error: cut(String(e && e.message !== undefined ? e.message : e)) });
           }
         }
       })();`,
      all,
      HUGE,
      DEEP,
    );
    const done = () => app.exec('main', 'return window.__e2eHostile.length');
    try {
      await waitFor('an answer to every call', async () => (await done()) === all.length, 170000, 1000);
    } finally {
      await ctx.shot(app, 'main');
    }
    const results = await app.exec('main', 'return window.__e2eHostile');

    const problems = [];
    all.forEach((c, i) => {
      const r = results[i];
      const what = `${c.cmd} ${JSON.stringify(c.args).slice(0, 160)}`;
      if (!r.ok && r.error.startsWith('no answer')) return problems.push(`${what}: no answer`);
      if (c.expect.any) return;
      if (r.ok) return problems.push(`${what}: accepted (${r.value})`);
      const head = `invalid args \`${c.expect.key}\` for command \`${c.cmd}\`: `;
      // A value too deep for the page's own serialiser may already be refused in the page.
      if (c.args.t === 'fields' && c.args.fields[c.expect.key]?.t === 'deep' && !r.error.startsWith('invalid args')) return;
      if (!r.error.startsWith(head)) return problems.push(`${what}: ${r.error}`);
      if (c.expect.missing && !r.error.endsWith(`missing required key ${c.expect.key}`))
        problems.push(`${what}: ${r.error}`);
    });
    assert.deepEqual(problems, [], `${problems.length} of ${all.length} calls`);

    // Still serving: a plain call answers, the configuration reads, and the window is there.
    assert.equal(await app.exec('main', 'return window.__VELLORA_INTERNALS__.invoke("greet", { name: "after" })'), null);
    const config = await app.exec('main', 'return window.__VELLORA_INTERNALS__.invoke("read_config", {})');
    assert.ok(Array.isArray(config.apps), JSON.stringify(config).slice(0, 300));
    assert.ok(await app.isVisible('main'));
    assert.match(ctx.log(), /\[FRONTEND\] ECHO: after/);
  },
  { timeout: 240000 },
);
