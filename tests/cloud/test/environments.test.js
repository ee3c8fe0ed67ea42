// The "test" environment's separate cloud and the accounts of the sign-in flows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from './bounded.js';
import { TEST_ENVIRONMENT_SEED, testPageSettings } from '../lib/environments.js';
import { SIGNIN_SEED, SIGNIN_USERS } from '../lib/signin-seed.js';
import { MemoryStorage, cognito, signIn, startTestServer, userPoolFor } from './helpers.js';

let ctx;
before(async () => {
  ctx = await startTestServer();
});
after(() => ctx.stop());

// The test environment's pool, reached under "localhost" over plain HTTP.
function testEnvPool(storage = new MemoryStorage()) {
  return new cognito.CognitoUserPool({
    UserPoolId: TEST_ENVIRONMENT_SEED.userPool.id,
    ClientId: TEST_ENVIRONMENT_SEED.userPool.clientId,
    endpoint: `http://localhost:${ctx.server.httpPort}/`,
    Storage: storage,
  });
}

describe('the test environment', () => {
  test('its user signs in under localhost only, and each environment keeps its own state', async () => {
    const tester = SIGNIN_USERS.testEnvironment;
    assert.equal((await signIn(testEnvPool(), tester.email, tester.password)).kind, 'success');
    // The default environment does not know the app client of the other one, nor its user.
    const wrongPool = await signIn(
      new cognito.CognitoUserPool({
        UserPoolId: TEST_ENVIRONMENT_SEED.userPool.id,
        ClientId: TEST_ENVIRONMENT_SEED.userPool.clientId,
        endpoint: `${ctx.httpOrigin}/`,
        Storage: new MemoryStorage(),
      }),
      tester.email,
      tester.password,
    );
    assert.equal(wrongPool.kind, 'failure');
    assert.equal((await signIn(userPoolFor(ctx), tester.email, tester.password)).kind, 'failure');

    const testState = await (await fetch(`${ctx.httpOrigin}/__admin/state?env=test`)).json();
    const defaultState = await ctx.state();
    assert.equal(testState.issued.accessTokens.length, 1);
    assert.equal(defaultState.issued.accessTokens.length, 0);
    assert.deepEqual(testState.domains.map((d) => d.domainId), ['d-t001']);

    // A reset forgets the sessions of both.
    await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    const afterReset = await (await fetch(`${ctx.httpOrigin}/__admin/state?env=test`)).json();
    assert.equal(afterReset.issued.accessTokens.length, 0);
  });

  test('the page settings of a test build name both environments with keys of the documented form', () => {
    const { cloudKeys } = testPageSettings(47504);
    assert.deepEqual(Object.keys(cloudKeys), ['production', 'test']);
    for (const keys of Object.values(cloudKeys)) {
      assert.match(keys.REGION, /^[a-z]{2}-[a-z]+-\d$/);
      assert.match(keys.USERPOOL_ID, new RegExp(`^${keys.REGION}_[0-9A-Za-z]{9}$`));
      assert.match(keys.IDENTITYPOOL_ID, new RegExp(`^${keys.REGION}:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$`));
      assert.match(keys.CLIENT_APP_ID, /^[a-z0-9]{26}$/);
    }
    const [a, b] = Object.values(cloudKeys);
    for (const key of ['USERPOOL_ID', 'IDENTITYPOOL_ID', 'CLIENT_APP_ID', 'BASE_URL']) assert.notEqual(a[key], b[key], key);
    assert.equal(a.REGION, b.REGION);
  });
});

describe('new password with a required attribute', () => {
  test('the attribute goes back by name with its value; a list index as a name is refused', async () => {
    await ctx.seed(SIGNIN_SEED);
    const named = SIGNIN_USERS.newPasswordNamed;
    const complete = async (attributes) => {
      const first = await signIn(userPoolFor(ctx), named.email, named.password);
      assert.equal(first.kind, 'newPassword');
      assert.deepEqual(first.requiredAttributes, ['name']);
      assert.equal(first.userAttributes.name, named.name);
      return new Promise((resolve) => {
        first.user.completeNewPasswordChallenge('Chosen-Passw0rd!', attributes(first), {
          onSuccess: () => resolve('success'),
          onFailure: (err) => resolve(err.message),
        });
      });
    };
    // What a page does that passes the list of names as the attribute data.
    assert.match(await complete((c) => c.requiredAttributes), /userAttributes\.0: Attribute does not exist/);
    assert.equal(await complete((c) => ({ name: c.userAttributes.name })), 'success');
  });
});
