// The session while the dashboard is shown: short-lived tokens renewed quietly and stored, the
// warning near the end of the sign-in period and the sign-out when it is over, and "Sign Out".
import assert from 'node:assert/strict';
import { DASHBOARD_SEED, DASHBOARD_USERS as U } from '../../cloud/lib/dashboard-seed.js';
import { cloud } from '../lib/cloud.js';
import { chooseMenuItem, onSignInPage, openDomain, recordToasts, seenToasts, signInToDashboard, waitForToast } from '../lib/dashboard.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import { PERIOD_MS, readConfig, route } from '../lib/session.js';

const PERIOD_S = PERIOD_MS / 1000;

async function dashboardOf(ctx, seed = {}) {
  await cloud.seed({ ...DASHBOARD_SEED, ...seed });
  const app = await ctx.start();
  await signInToDashboard(app, U.user, 4);
  await recordToasts(app);
  return app;
}

scenario('session: short-lived tokens are renewed without a toast and stored with the same end of the period', async (ctx) => {
  const app = await dashboardOf(ctx, { userPool: { tokenLifetimeSeconds: 20 } });
  const first = readConfig(ctx.programData);
  assert.ok(first.credentials.access_token.length > 0);
  const renewed = await waitFor(
    'renewed tokens in config.json',
    () => {
      const now = readConfig(ctx.programData);
      return now.credentials.access_token !== first.credentials.access_token ? now : null;
    },
    120000,
    500,
  );
  assert.notEqual(renewed.credentials.id_token, first.credentials.id_token);
  assert.ok(renewed.credentials.expiry_time > first.credentials.expiry_time);
  assert.equal(renewed.authtimeout, first.authtimeout);
  const issued = (await cloud.state()).issued.accessTokens;
  assert.ok(issued.includes(renewed.credentials.access_token), 'the stored token is one the user pool issued');
  assert.match(await route(app), /^\/dashboard\//);
  assert.deepEqual(await seenToasts(app), []);
  await ctx.shot(app, 'main', 'after-refresh');
});

scenario('session: cloud credentials that lapse while the tokens are still good are renewed, and signed calls go on', async (ctx) => {
  const app = await dashboardOf(ctx, { identityPool: { credentialsLifetimeSeconds: 15 } });
  const handedOut = async () => (await cloud.state()).credentials;
  const [first] = await handedOut();
  assert.ok(first, 'the sign-in got cloud credentials');
  await waitFor(
    'cloud credentials handed out after the first ones lapsed',
    async () => (await handedOut()).some((c) => c.accessKeyId !== first.accessKeyId && Date.parse(c.expiration) > Date.parse(first.expiration)),
    90000,
    1000,
  );
  // The tokens were never renewed: only the credentials were.
  assert.equal((await cloud.state()).issued.accessTokens.length, 1);
  // Signed calls made after the first credentials lapsed still go through.
  const lapsedAt = Date.parse(first.expiration);
  await waitFor('the first credentials to have lapsed', () => Date.now() > lapsedAt + 1000, 30000);
  await openDomain(app, 'd-0001', 3);
  assert.match(await route(app), /^\/dashboard\/d-0001$/);
  assert.deepEqual(await seenToasts(app), []);
});

scenario('session: near the end of its period the user is warned, then signed out with "Session expired"', async (ctx) => {
  // The sign-in happened (almost) 600 hours ago: 45 seconds of the period are left.
  const app = await dashboardOf(ctx, { userPool: { authTimeShiftSeconds: -(PERIOD_S - 45) } });
  await waitForToast(app, 'Your session is about to expire', 60000);
  await ctx.shot(app, 'main', 'expire-soon');
  await waitFor('the sign-in page', () => onSignInPage(app), 90000);
  await waitFor('"Session expired"', async () => (await seenToasts(app)).includes('Session expired'), 30000);
  await ctx.shot(app, 'main', 'expired');
  const config = readConfig(ctx.programData);
  assert.deepEqual(config.credentials, { access_token: '', id_token: '', expiry_time: 0 });
  assert.equal(config.authtimeout, 0);
});

scenario('session: "Sign Out" returns to the sign-in page with "Authentication reset" and no stored tokens', async (ctx) => {
  const app = await dashboardOf(ctx);
  assert.ok(readConfig(ctx.programData).credentials.access_token.length > 0);
  await chooseMenuItem(app, '#user-menu', 'Sign Out');
  await waitFor('the sign-in page', () => onSignInPage(app), 60000);
  await waitForToast(app, 'Authentication reset');
  await ctx.shot(app, 'main', 'signed-out');
  const config = readConfig(ctx.programData);
  assert.deepEqual(config.credentials, { access_token: '', id_token: '', expiry_time: 0 });
  assert.equal(config.authtimeout, 0);
});
