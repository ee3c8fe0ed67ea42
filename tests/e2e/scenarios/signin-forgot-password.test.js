// Sign-in through the real page: the forgotten password.
// The real launcher against the stand-in's user pool (SRP), identity pool and token checks.
import assert from 'node:assert/strict';
import { scenario } from '../lib/scenario.js';
import {
  USER,
  assertStoredSession,
  clickButton,
  signInThroughPage,
  startOnSignInForm,
  typeInto,
  verificationCode,
  waitForSignInForm,
  waitForText,
} from '../lib/session.js';

scenario('a forgotten password is reset with the code, then the new password signs in', async (ctx) => {
  const fresh = 'Fresh-Passw0rd!';
  const app = await startOnSignInForm(ctx, [USER.password, fresh]);
  await clickButton(app, 'Forgot password');
  await waitForText(app, 'Forgot Password');
  await typeInto(app, 'email', USER.email);
  await clickButton(app, 'Next');
  await waitForText(app, 'Enter the code and your new password');
  const code = await verificationCode(USER.email);
  assert.match(code ?? '', /^\d+$/, 'the stand-in holds the code it "sent"');
  ctx.secrets.push(code);
  await ctx.shot(app, 'main', 'code-and-password');
  await typeInto(app, 'code', code);
  await typeInto(app, 'newPassword', fresh);
  await clickButton(app, 'Submit');
  await waitForText(app, 'Your password has been updated!');
  await waitForSignInForm(app);
  await signInThroughPage(app, USER.email, fresh);
  assertStoredSession(ctx.programData);
});
