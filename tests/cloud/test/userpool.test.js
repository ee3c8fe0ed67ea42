import assert from 'node:assert/strict';
import { after, before, describe, test } from './bounded.js';
import { MemoryStorage, callTarget, cognito, decodeJwt, signIn, startTestServer, userPoolFor } from './helpers.js';

let ctx;
before(async () => {
  ctx = await startTestServer();
});
after(async () => {
  await ctx.stop();
});

describe('SRP sign-in with the user-pool client library', () => {
  test('the right password gives a valid session with the claims the pages read', async () => {
    const pool = userPoolFor(ctx);
    const result = await signIn(pool, 'test.user@example.com', 'Test-Passw0rd!');
    assert.equal(result.kind, 'success', result.error?.message);
    const { session } = result;
    assert.ok(session.isValid());
    const access = decodeJwt(session.getAccessToken().getJwtToken());
    const id = decodeJwt(session.getIdToken().getJwtToken());
    const info = ctx.server.info;
    for (const claim of ['sub', 'exp', 'iat', 'auth_time', 'origin_jti', 'username']) assert.ok(claim in access, claim);
    assert.equal(access.token_use, 'access');
    assert.equal(access.client_id, info.clientId);
    assert.equal(id.token_use, 'id');
    assert.equal(id.aud, info.clientId);
    assert.equal(id.email, 'test.user@example.com');
    assert.equal(id.iss, `https://cognito-idp.eu-west-1.amazonaws.com/${info.userPoolId}`);
    assert.equal(id['cognito:username'], access.username);
    assert.equal(id.sub, access.sub);
    assert.equal(session.getAccessToken().getExpiration(), access.exp);
    // The library records the pool's user name as the last signed-in user.
    assert.equal(pool.getCurrentUser().getUsername(), access.username);
  });

  test('failures carry the service error type and message', async () => {
    const cases = [
      { name: 'wrong password', user: 'test.user@example.com', password: 'Wrong-Passw0rd!', code: 'NotAuthorizedException', message: 'Incorrect username or password.' },
      { name: 'password of another user', user: 'test.user@example.com', password: 'Colleague-Passw0rd!', code: 'NotAuthorizedException', message: 'Incorrect username or password.' },
      { name: 'unknown user', user: 'nobody@example.com', password: 'Test-Passw0rd!', code: 'UserNotFoundException', message: 'User does not exist.' },
    ];
    for (const c of cases) {
      const result = await signIn(userPoolFor(ctx), c.user, c.password);
      assert.equal(result.kind, 'failure', c.name);
      assert.equal(result.error.code, c.code, c.name);
      assert.equal(result.error.message, c.message, c.name);
    }
  });

  test('a wrong claim signature is refused, and an exchange cannot be answered twice', async () => {
    const init = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.InitiateAuth', {
      AuthFlow: 'USER_SRP_AUTH',
      ClientId: ctx.server.info.clientId,
      AuthParameters: { USERNAME: 'test.user@example.com', SRP_A: 'abcdef1234' },
    });
    assert.equal(init.status, 200);
    const respond = (signature) =>
      callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.RespondToAuthChallenge', {
        ChallengeName: 'PASSWORD_VERIFIER',
        ClientId: ctx.server.info.clientId,
        ChallengeResponses: {
          USERNAME: init.body.ChallengeParameters.USERNAME,
          PASSWORD_CLAIM_SECRET_BLOCK: init.body.ChallengeParameters.SECRET_BLOCK,
          TIMESTAMP: 'Mon Jan 6 10:00:00 UTC 2025',
          PASSWORD_CLAIM_SIGNATURE: signature,
        },
      });
    const first = await respond('AAAA');
    assert.equal(first.status, 400);
    assert.equal(first.body.__type, 'NotAuthorizedException');
    const second = await respond('AAAA');
    assert.equal(second.body.__type, 'NotAuthorizedException');
    assert.match(second.body.message, /session is expired/);
  });

  test('an unknown app client is refused', async () => {
    const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.InitiateAuth', {
      AuthFlow: 'USER_SRP_AUTH',
      ClientId: 'someotherclient',
      AuthParameters: { USERNAME: 'test.user@example.com', SRP_A: '1234' },
    });
    assert.equal(res.status, 400);
    assert.equal(res.body.__type, 'ResourceNotFoundException');
  });
});

describe('new password required', () => {
  test('the challenge reaches the library, a weak password is refused, a good one signs in', async () => {
    try {
      await ctx.seed({ users: [{ email: 'first@example.com', password: 'Temp-Passw0rd1!', status: 'FORCE_CHANGE_PASSWORD', attributes: { name: 'First' } }] });
      const pool = userPoolFor(ctx);
      const challenged = await signIn(pool, 'first@example.com', 'Temp-Passw0rd1!');
      assert.equal(challenged.kind, 'newPassword');
      assert.equal(challenged.userAttributes.email, 'first@example.com');
      assert.equal(challenged.userAttributes.email_verified, 'true');
      assert.deepEqual(challenged.requiredAttributes, []);

      const complete = (password) =>
        new Promise((resolve) => {
          challenged.user.completeNewPasswordChallenge(password, {}, {
            onSuccess: (session) => resolve({ session }),
            onFailure: (error) => resolve({ error }),
          });
        });
      const weak = await complete('alllowercase1!');
      assert.equal(weak.error.code, 'InvalidPasswordException');
      assert.equal(weak.error.message, 'Password does not conform to policy: Password must have uppercase characters');
      const done = await complete('Brand-New-Passw0rd!');
      assert.ok(done.session?.isValid(), done.error?.message);

      assert.equal((await signIn(userPoolFor(ctx), 'first@example.com', 'Temp-Passw0rd1!')).kind, 'failure');
      assert.equal((await signIn(userPoolFor(ctx), 'first@example.com', 'Brand-New-Passw0rd!')).kind, 'success');
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('sessions', () => {
  test('refresh renews the tokens and keeps auth_time and origin_jti', async () => {
    const pool = userPoolFor(ctx);
    const { session, user } = await signIn(pool, 'test.user@example.com', 'Test-Passw0rd!');
    const before = decodeJwt(session.getAccessToken().getJwtToken());
    const renewed = await new Promise((resolve, reject) => {
      user.refreshSession(new cognito.CognitoRefreshToken({ RefreshToken: session.getRefreshToken().getToken() }), (err, s) => (err ? reject(err) : resolve(s)));
    });
    const after = decodeJwt(renewed.getAccessToken().getJwtToken());
    assert.notEqual(renewed.getAccessToken().getJwtToken(), session.getAccessToken().getJwtToken());
    assert.equal(after.auth_time, before.auth_time);
    assert.equal(after.origin_jti, before.origin_jti);
    assert.equal(renewed.getRefreshToken().getToken(), session.getRefreshToken().getToken());
  });

  test('expired tokens are renewed by getSession; sign-out revokes the refresh token', async () => {
    try {
      await ctx.seed({ userPool: { tokenLifetimeSeconds: 0 } });
      const storage = new MemoryStorage();
      const pool = userPoolFor(ctx, storage);
      const { session } = await signIn(pool, 'test.user@example.com', 'Test-Passw0rd!');
      assert.equal(session.isValid(), false);
      const refreshToken = session.getRefreshToken().getToken();
      await ctx.seed({ userPool: { tokenLifetimeSeconds: 3600 } });

      const current = userPoolFor(ctx, storage).getCurrentUser();
      const renewed = await new Promise((resolve, reject) => current.getSession((err, s) => (err ? reject(err) : resolve(s))));
      assert.ok(renewed.isValid());
      const attrs = await new Promise((resolve, reject) => current.getUserAttributes((err, a) => (err ? reject(err) : resolve(a))));
      assert.equal(attrs.find((a) => a.getName() === 'email').getValue(), 'test.user@example.com');

      await new Promise((resolve) => current.signOut(() => resolve()));
      assert.equal(userPoolFor(ctx, storage).getCurrentUser(), null);
      const refused = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.InitiateAuth', {
        AuthFlow: 'REFRESH_TOKEN_AUTH',
        ClientId: ctx.server.info.clientId,
        AuthParameters: { REFRESH_TOKEN: refreshToken },
      });
      assert.equal(refused.body.__type, 'NotAuthorizedException');
      assert.equal(refused.body.message, 'Refresh Token has been revoked');
      const getUser = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.GetUser', {
        AccessToken: renewed.getAccessToken().getJwtToken(),
      });
      assert.equal(getUser.body.message, 'Access Token has been revoked');
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });

  test('the auth_time shift and its omission are seedable', async () => {
    try {
      await ctx.seed({ userPool: { authTimeShiftSeconds: -600 * 3600 } });
      const shifted = await signIn(userPoolFor(ctx), 'test.user@example.com', 'Test-Passw0rd!');
      const claims = decodeJwt(shifted.session.getAccessToken().getJwtToken());
      assert.ok(claims.iat - claims.auth_time >= 600 * 3600);
      await ctx.seed({ userPool: { omitAuthTime: true } });
      const bare = await signIn(userPoolFor(ctx), 'test.user@example.com', 'Test-Passw0rd!');
      assert.equal('auth_time' in decodeJwt(bare.session.getAccessToken().getJwtToken()), false);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('forgotten password', () => {
  const forgot = (user) =>
    new Promise((resolve) => user.forgotPassword({ onSuccess: (data) => resolve({ data }), onFailure: (error) => resolve({ error }) }));
  const confirm = (user, code, password) =>
    new Promise((resolve) => user.confirmPassword(code, password, { onSuccess: () => resolve({}), onFailure: (error) => resolve({ error }) }));

  test('code request, wrong code, weak password, right code, then sign-in with the new password', async () => {
    try {
      const pool = userPoolFor(ctx);
      const user = new cognito.CognitoUser({ Username: 'colleague@example.com', Pool: pool });
      const sent = await forgot(user);
      assert.equal(sent.data.CodeDeliveryDetails.DeliveryMedium, 'EMAIL');
      assert.equal(sent.data.CodeDeliveryDetails.Destination, 'c***@e***');
      const code = (await ctx.state()).codes['colleague@example.com'];
      assert.match(code, /^\d{6}$/);
      const wrongCode = code === '000000' ? '111111' : '000000';
      assert.equal((await confirm(user, wrongCode, 'Reset-Passw0rd!')).error.code, 'CodeMismatchException');
      assert.equal((await confirm(user, code, 'short1!')).error.code, 'InvalidPasswordException');
      assert.equal((await confirm(user, code, 'Reset-Passw0rd!')).error, undefined);
      assert.equal((await confirm(user, code, 'Reset-Passw0rd!')).error.code, 'ExpiredCodeException');
      assert.equal((await signIn(userPoolFor(ctx), 'colleague@example.com', 'Reset-Passw0rd!')).kind, 'success');
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });

  test('unknown users, expired codes and the request limit', async () => {
    try {
      const pool = userPoolFor(ctx);
      const unknown = await forgot(new cognito.CognitoUser({ Username: 'nobody@example.com', Pool: pool }));
      assert.equal(unknown.error.code, 'UserNotFoundException');

      await ctx.seed({ userPool: { codeLifetimeSeconds: -1, forgotPasswordLimit: 2 } });
      const user = new cognito.CognitoUser({ Username: 'test.user@example.com', Pool: pool });
      assert.ok((await forgot(user)).data);
      const code = (await ctx.state()).codes['test.user@example.com'];
      assert.equal((await confirm(user, code, 'Reset-Passw0rd!')).error.code, 'ExpiredCodeException');
      assert.ok((await forgot(user)).data);
      const limited = await forgot(user);
      assert.equal(limited.error.code, 'LimitExceededException');
      assert.equal(limited.error.message, 'Attempt limit exceeded, please try after some time.');
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('calls from a web view', () => {
  test('preflight and replies carry CORS headers for the page origin', async () => {
    const origin = 'vellora://localhost';
    const pre = await fetch(`${ctx.httpOrigin}/`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,x-amz-target,x-amz-user-agent,cache-control' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), origin);
    assert.match(pre.headers.get('access-control-allow-headers'), /x-amz-target/);
    assert.match(pre.headers.get('access-control-allow-methods'), /POST/);
    const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityProviderService.GetUser', { AccessToken: 'x' }, { Origin: origin });
    assert.equal(res.status, 400);
    assert.equal(res.body.__type, 'NotAuthorizedException');
  });
});
