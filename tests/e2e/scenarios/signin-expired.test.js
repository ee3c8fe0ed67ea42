// Sign-in through the real page: a stored session past its sign-in period.
// The real launcher against the stand-in's user pool (SRP), identity pool and token checks.
import assert from 'node:assert/strict';
import { cloud } from '../lib/cloud.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import {
  PERIOD_MS,
  USER,
  letStorageSettle,
  localStorageKeys,
  putIntoLocalStorage,
  readConfig,
  route,
  shows,
  storedSessionItems,
  waitForSignInForm,
  waitForText,
} from '../lib/session.js';

scenario('a stored session past its period is not used', async (ctx) => {
  ctx.secrets.push(USER.password);
  await cloud.seed({ launcher: { mode: 'none' }, userPool: { authTimeShiftSeconds: -PERIOD_MS / 1000 } });
  // The web view holds a session begun 600 hours ago, as an earlier run left it.
  const items = await storedSessionItems(USER.email, USER.password);
  const first = await ctx.start();
  await waitForSignInForm(first);
  // The form shows before the page has tried to sign in by itself; a session planted before that
  // try would be found, judged and cleared by this first start.
  await first.waitForLog('auto-login', '[Authentication] Auto-login failed - no valid credentials found', 60000);
  await putIntoLocalStorage(first, items);
  await letStorageSettle(ctx.programData);
  await first.stop({ keepData: true });

  const second = await ctx.start();
  await waitForSignInForm(second);
  await waitForText(second, 'Session expired');
  assert.ok(await shows(second, 'Please sign in again'));
  await ctx.shot(second, 'main', 'session-expired');
  await waitFor('the stored session to be removed', async () =>
    (await localStorageKeys(second)).every((k) => !k.startsWith('CognitoIdentityServiceProvider.')),
  );
  const config = readConfig(ctx.programData);
  assert.equal(config.credentials.access_token, '', 'no access token stored');
  assert.equal(config.credentials.id_token, '', 'no id token stored');
  assert.equal(await route(second), '/');
  assert.ok(ctx.log().includes('[Authentication] Session expired!'));
});
