// Sign-in through the real page: the first password of an account that must set a new one.
// The real launcher against the stand-in's user pool (SRP), identity pool and token checks.
import assert from 'node:assert/strict';
import { cloud } from '../lib/cloud.js';
import { sleep } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import {
  NEW_USER,
  assertStoredSession,
  clickButton,
  route,
  shows,
  startOnSignInForm,
  submitSignIn,
  typeInto,
  waitForRoute,
  waitForText,
} from '../lib/session.js';

scenario('an account that must set a new password sets it and lands signed in', async (ctx) => {
  const chosen = 'Chosen-Passw0rd!';
  const app = await startOnSignInForm(ctx, [NEW_USER.password, chosen]);
  await submitSignIn(app, NEW_USER.email, NEW_USER.password);
  await waitForText(app, 'Change Password');
  assert.ok(await shows(app, 'New password required'));
  await ctx.shot(app, 'main', 'change-password');
  await typeInto(app, 'currentPassword', NEW_USER.password);
  await typeInto(app, 'newPassword', chosen);
  await clickButton(app, 'Submit');
  await waitForRoute(app, '/dashboard/applications');
  assertStoredSession(ctx.programData);
  // Still signed in a while later, with identity credentials the REST calls can use.
  await sleep(6000);
  assert.equal(await route(app), '/dashboard/applications');
  await ctx.shot(app, 'main', 'signed-in');
  const log = ctx.log();
  assert.ok(log.includes('[ChangePasswordForm] New password challange completed'));
  assert.ok(log.includes(`[cognito] Success: Get credentials - "${NEW_USER.email}" - env: "production"`));
  const users = (await cloud.state()).users;
  assert.equal(users.find((u) => u.email === NEW_USER.email).status, 'CONFIRMED');
});
