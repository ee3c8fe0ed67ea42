// Sign-in through the real page: sign-in by hand and the automatic sign-in of a second start.
// The real launcher against the stand-in's user pool (SRP), identity pool and token checks.
import assert from 'node:assert/strict';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import {
  USER,
  assertStoredSession,
  letStorageSettle,
  jwtPayload,
  signInThroughPage,
  startOnSignInForm,
  waitForRoute,
} from '../lib/session.js';

scenario('sign-in by hand, then a second start signs in from the stored session', async (ctx) => {
  const first = await startOnSignInForm(ctx, [USER.password]);
  await ctx.shot(first, 'main', 'sign-in-form');
  await signInThroughPage(first, USER.email, USER.password);
  const stored = assertStoredSession(ctx.programData);
  assert.equal(jwtPayload(stored.credentials.id_token).email, USER.email);
  await ctx.shot(first, 'main', 'signed-in');
  await letStorageSettle(ctx.programData);
  await first.stop({ keepData: true });

  const second = await ctx.start();
  await waitFor('the main window', () => second.isVisible('main'), 90000);
  await waitForRoute(second, '/dashboard/applications');
  await ctx.shot(second, 'main', 'second-start');
  const log = ctx.log();
  assert.ok(log.includes(`[Authentication] Success: Auto-login - username: ${USER.email}`), 'the second start signed in automatically');
  assert.ok(log.includes('[Authentication] Auto-login: Config file was updated with credentials'));
  const again = assertStoredSession(ctx.programData);
  assert.equal(again.authtimeout, stored.authtimeout, 'a renewed session keeps the end of its period');
});
