// node bench/page/launcher.mjs <Vellora> <n>: starts the launcher through WebKitWebDriver (its
// automation switch is only in test builds), waits for the main window, and runs in its page the
// measuring loop of the minimal program: n `greet` commands, then n events emitted through the
// shell and caught by a listener of the same page. Prints "roundtrip <ms> event <ms>": medians of
// batch means, as the minimal program prints them.
import fs from 'node:fs';
import { Launcher, bounded } from '../../tests/e2e/lib/launcher.js';

const [exe, countText] = process.argv.slice(2);
const n = Number(countText || 1000);
if (!exe || !(n >= 1)) {
  console.error('usage: launcher.mjs <Vellora> <n>');
  process.exit(2);
}
const measure = fs.readFileSync(new URL('../minimal/minimal_webkit.cpp', import.meta.url), 'utf8')
  .match(/R"JS\(([\s\S]*?)\)JS"/)[1];

const app = await Launcher.start({ exe });
try {
  await app.waitForLog("the main window", "Window 'main' shown", 120000);
  await app.use('main');
  await app.client.setTimeouts(undefined, undefined, 600000);
  const result = await bounded(
    'the measuring loop',
    app.client.executeAsyncScript(
      `const done = arguments[arguments.length - 1], n = arguments[0];
       ${measure}
       (async () => {
         const I = window.__VELLORA_INTERNALS__;
         const rt = await vlBenchMeasure(n, () => I.invoke('greet', { name: 'bench' }));
         let resolveEvent = null;
         const handler = I.transformCallback(() => resolveEvent && resolveEvent());
         await I.invoke('plugin:event|listen', { event: 'vl-bench', target: { kind: 'Any' }, handler });
         const ev = await vlBenchMeasure(n, () => new Promise((resolve) => {
           resolveEvent = resolve;
           I.invoke('plugin:event|emit', { event: 'vl-bench', payload: null });
         }));
         done('roundtrip ' + rt + ' event ' + ev);
       })().catch((e) => done('error ' + String(e)));`,
      [n],
    ),
    600000,
  );
  console.log(result);
  if (String(result).startsWith('error')) process.exitCode = 1;
} finally {
  await app.stop();
}
