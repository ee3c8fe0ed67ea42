// Sign-in through the real page: a wrong password.
// The real launcher against the stand-in's user pool (SRP), identity pool and token checks.
import assert from 'node:assert/strict';
import { scenario } from '../lib/scenario.js';
import {
  USER,
  assertStoredSession,
  clickButton,
  readConfig,
  route,
  shows,
  startOnSignInForm,
  submitSignIn,
  typeInto,
  waitForRoute,
  waitForText,
} from '../lib/session.js';

scenario('a wrong password shows "Failed to sign in" and the form stays usable', async (ctx) => {
  const app = await startOnSignInForm(ctx, [USER.password, 'Wrong-Passw0rd!']);
  await submitSignIn(app, USER.email, 'Wrong-Passw0rd!');
  await waitForText(app, 'Failed to sign in');
  assert.ok(await shows(app, 'Please check your credentials and try again.'));
  await ctx.shot(app, 'main', 'failed');
  assert.equal(await route(app), '/');
  assert.equal(readConfig(ctx.programData).credentials.access_token, '', 'nothing stored');
  // The same form, again, with the right password.
  await typeInto(app, 'password', USER.password);
  await clickButton(app, 'Sign in');
  await waitForRoute(app, '/dashboard/applications');
  assertStoredSession(ctx.programData);
});
