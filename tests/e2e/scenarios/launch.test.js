// Starting an application on a module: "Start" runs Lumivar and, in Admin Mode, "Edit" makes sure
// Brontesk runs and then starts Kestril. The stand-in executables record their command lines,
// which are compared with the signed-in session entry by entry. Brontesk's service listens on a
// fixed port, so this file holds the only scenario that starts it (tests/e2e/run runs the files
// one after another).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { testPageSettings } from '../../cloud/lib/environments.js';
import { cloud } from '../lib/cloud.js';
import {
  APPS,
  exePath,
  installedAt,
  openAlphaWorks,
  pageTokens,
  preinstall,
  recordedArgs,
  signInToSystemUpdates,
  waitForArgs,
  waitForBronteskPortFree,
  waitForFooter,
} from '../lib/apps.js';
import { adminMode, click, recordTexts, seenTexts, texts } from '../lib/dashboard.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import { USER, readConfig } from '../lib/session.js';

const BUTTONS = '[data-project-id="p-0001"] [data-testid="launch-buttons"] button';

async function expectedArgs(ctx, app) {
  const keys = testPageSettings(cloud.info().httpsPort).cloudKeys.production;
  const tokens = await pageTokens(app);
  const issued = (await cloud.state()).issued;
  assert.ok(issued.accessTokens.includes(tokens.accessToken), 'the page holds an access token the user pool issued');
  assert.ok(issued.idTokens.includes(tokens.idToken), 'and an id token');
  assert.ok(issued.refreshTokens.includes(tokens.refreshToken), 'and a refresh token');
  return [
    '--access-token', tokens.accessToken,
    '--id-token', tokens.idToken,
    '--refresh-token', tokens.refreshToken,
    '--region', keys.REGION,
    '--user-pool-id', keys.USERPOOL_ID,
    '--identity-pool-id', keys.IDENTITYPOOL_ID,
    '--client-app-id', keys.CLIENT_APP_ID,
    '--username', USER.email,
    '--base-url', keys.BASE_URL,
    '--cache-path', readConfig(ctx.programData).data_path,
    '--domain-id', 'd-0001',
    '--project-id', 'p-0001',
  ];
}

function assertSameArgs(actual, expected) {
  assert.equal(actual.length, 24, `24 arguments: ${actual.filter((_, i) => i % 2 === 0).join(' ')}`);
  for (let i = 0; i < expected.length; i++) {
    assert.equal(actual[i], expected[i], `argument ${i + 1} (${i % 2 ? `the value of ${expected[i - 1]}` : 'an option'})`);
  }
}

const lineOf = (ctx, text) => ctx.log().indexOf(text);

scenario('launch: "Start" runs Lumivar with the session\'s 24 arguments, "Edit" starts Brontesk and then Kestril', async (ctx) => {
  await waitForBronteskPortFree();
  preinstall(ctx, installedAt('1.0.0'));
  const app = await signInToSystemUpdates(ctx);
  // The launch buttons are enabled only for applications the page found up to date.
  for (const name of APPS) await waitForFooter(app, name, 'Installed');
  await openAlphaWorks(app);
  await waitFor('the module card', async () => (await texts(app, BUTTONS)).length > 0, 60000);
  await recordTexts(app, 'buttons', BUTTONS);

  // Without Admin Mode the card offers "Start" only.
  assert.deepEqual(await texts(app, BUTTONS), ['Start']);
  await click(app, BUTTONS, 'Start');
  const lumivar = await waitForArgs(exePath(ctx, 'Lumivar', '1.0.0'), 'Lumivar to record its command line');
  assertSameArgs(lumivar, await expectedArgs(ctx, app));
  await app.waitForLog('the start of Lumivar', '[LaunchButtons] Started application - Lumivar');
  await waitFor('"Start" back after its 5 seconds', async () => (await texts(app, BUTTONS)).join() === 'Start', 30000);
  assert.deepEqual(await seenTexts(app, 'buttons'), ['Start', 'Starting...', 'Start']);

  await adminMode(app);
  await waitFor('the "Edit" button', async () => (await texts(app, BUTTONS)).join() === 'Start,Edit');
  await click(app, BUTTONS, 'Edit');
  await waitFor('"Starting..." on "Edit"', async () => (await texts(app, BUTTONS)).join() === 'Start,Starting...', 30000);
  await ctx.shot(app, 'main', 'edit-starting');
  const brontesk = exePath(ctx, 'Brontesk', '1.0.0');
  const kestril = exePath(ctx, 'Kestril', '1.0.0');
  assert.deepEqual(await waitForArgs(brontesk, 'Brontesk to record its command line'), ['start']);
  assertSameArgs(await waitForArgs(kestril, 'Kestril to record its command line'), await expectedArgs(ctx, app));
  await app.waitForLog('the start of Kestril', '[LaunchButtons] Started application - Kestril');
  const order = [
    '[LaunchButtons] <LaunchButtons> ensureBronteskRunning() Brontesk not running, starting it...',
    '[LaunchButtons] Started application - Brontesk',
    '[LaunchButtons] Started application - Kestril',
  ].map((line) => lineOf(ctx, line));
  assert.ok(order[0] >= 0 && order[0] < order[1] && order[1] < order[2], `Brontesk is started before Kestril: ${order}`);

  // Brontesk now listens on its loopback address: the next "Edit" finds it and starts Kestril only.
  await waitFor('Brontesk listening', () => fs.existsSync(`${brontesk}.pid`), 30000);
  fs.rmSync(`${brontesk}.args`);
  fs.rmSync(`${kestril}.args`);
  await waitFor('"Edit" back after its 5 seconds', async () => (await texts(app, BUTTONS)).join() === 'Start,Edit', 30000);
  await click(app, BUTTONS, 'Edit');
  await waitForArgs(kestril, 'Kestril started again');
  await app.waitForLog('the alive check', '[LaunchButtons] <LaunchButtons> ensureRunningBrontesk() Brontesk is running').catch((e) => {
    // The port is the machine's: a sign-in page of any other launcher here asks Brontesk to end.
    e.message += `; Brontesk's stand-in served: ${JSON.stringify(fs.existsSync(`${brontesk}.requests`) ? fs.readFileSync(`${brontesk}.requests`, 'utf8') : null)}`;
    throw e;
  });
  assert.equal(recordedArgs(brontesk), null, 'Brontesk was not started a second time');
  assert.ok(fs.readFileSync(`${brontesk}.requests`, 'utf8').split('\n').includes('GET /'));
  await ctx.shot(app, 'main', 'started');
});
