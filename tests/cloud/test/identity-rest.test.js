import assert from 'node:assert/strict';
import { after, before, describe, test } from './bounded.js';
import { callTarget, httpsRequest, signIn, startTestServer, userPoolFor } from './helpers.js';
import aws4 from 'aws4';
import AWS from 'aws-sdk';
import { pageSignedRequest } from './pagesigner.js';

let ctx;
before(async () => {
  ctx = await startTestServer();
});
after(async () => {
  await ctx.stop();
});

const provider = () => `cognito-idp.${ctx.server.info.region}.amazonaws.com/${ctx.server.info.userPoolId}`;

async function idTokenOf(email, password) {
  const result = await signIn(userPoolFor(ctx), email, password);
  assert.equal(result.kind, 'success', result.error?.message);
  return result.session.getIdToken().getJwtToken();
}

/** Credentials straight from the identity pool's two calls. */
async function credentialsOf(email, password) {
  const Logins = { [provider()]: await idTokenOf(email, password) };
  const id = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: ctx.server.info.identityPoolId, Logins });
  assert.equal(id.status, 200, JSON.stringify(id.body));
  const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetCredentialsForIdentity', { IdentityId: id.body.IdentityId, Logins });
  assert.equal(res.status, 200, JSON.stringify(res.body));
  const c = res.body.Credentials;
  return { accessKeyId: c.AccessKeyId, secretAccessKey: c.SecretKey, sessionToken: c.SessionToken };
}

/** Sends a request the way the pages sign it, over HTTPS; resolves to {status, json}. */
async function pageCall(credentials, method, path, { query, body } = {}) {
  const req = pageSignedRequest({ method, url: `${ctx.server.info.baseUrl}${path}`, query, body, credentials, region: ctx.server.info.region });
  const res = await httpsRequest(ctx, req.address, { method, headers: req.headers, body: req.body });
  return { status: res.status, json: res.body.length ? JSON.parse(res.body.toString('utf8')) : undefined };
}

describe('identity pool', () => {
  test('the AWS SDK gets credentials over HTTPS for a signed-in user', async () => {
    const idToken = await idTokenOf('test.user@example.com', 'Test-Passw0rd!');
    const creds = new AWS.CognitoIdentityCredentials(
      { IdentityPoolId: ctx.server.info.identityPoolId, Logins: { [provider()]: idToken } },
      { region: ctx.server.info.region, endpoint: `${ctx.httpsOrigin}/`, httpOptions: { agent: ctx.agent } },
    );
    await new Promise((resolve, reject) => creds.get((err) => (err ? reject(err) : resolve())));
    assert.match(creds.accessKeyId, /^ASIA[A-Z2-7]{16}$/);
    assert.ok(creds.secretAccessKey.length === 40 && creds.sessionToken.length > 100);
    assert.ok(creds.expireTime instanceof Date && creds.expireTime.getTime() > Date.now());
    // Same user, same identity, also when asked again.
    const again = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: ctx.server.info.identityPoolId, Logins: { [provider()]: idToken } });
    assert.equal(again.body.IdentityId, creds.identityId);
  });

  test('logins that are not a valid id token of our pool are refused', async () => {
    const good = await idTokenOf('test.user@example.com', 'Test-Passw0rd!');
    const session = await signIn(userPoolFor(ctx), 'test.user@example.com', 'Test-Passw0rd!');
    const [h, p, s] = good.split('.');
    const forged = `${h}.${Buffer.from(JSON.stringify({ ...JSON.parse(Buffer.from(p, 'base64url')), sub: 'someone-else' })).toString('base64url')}.${s}`;
    const cases = [
      { name: 'no logins', Logins: undefined, type: 'NotAuthorizedException' },
      { name: 'another provider', Logins: { 'accounts.google.com': good }, type: 'NotAuthorizedException' },
      { name: 'changed claims', Logins: { [provider()]: forged }, type: 'NotAuthorizedException' },
      { name: 'access token', Logins: { [provider()]: session.session.getAccessToken().getJwtToken() }, type: 'NotAuthorizedException' },
    ];
    for (const c of cases) {
      const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: ctx.server.info.identityPoolId, Logins: c.Logins });
      assert.equal(res.status, 400, c.name);
      assert.equal(res.body.__type, c.type, c.name);
    }
    const unknownPool = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: 'eu-west-1:00000000-0000-0000-0000-000000000000', Logins: { [provider()]: good } });
    assert.equal(unknownPool.body.__type, 'ResourceNotFoundException');

    // Credentials for another user's identity need that user's login.
    const otherId = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', {
      IdentityPoolId: ctx.server.info.identityPoolId,
      Logins: { [provider()]: await idTokenOf('colleague@example.com', 'Colleague-Passw0rd!') },
    });
    const stolen = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetCredentialsForIdentity', { IdentityId: otherId.body.IdentityId, Logins: { [provider()]: good } });
    assert.equal(stolen.body.__type, 'NotAuthorizedException');
  });

  test('a seeded fault refuses the first credentials request; the SDK\'s refresh then succeeds', async () => {
    try {
      await ctx.seed({ faults: [{ target: 'AWSCognitoIdentityService.GetCredentialsForIdentity', status: 400, type: 'InternalErrorException', message: 'try again' }] });
      const idToken = await idTokenOf('test.user@example.com', 'Test-Passw0rd!');
      const creds = new AWS.CognitoIdentityCredentials(
        { IdentityPoolId: ctx.server.info.identityPoolId, Logins: { [provider()]: idToken } },
        { region: ctx.server.info.region, endpoint: `${ctx.httpOrigin}/`, maxRetries: 0 },
      );
      const first = await new Promise((resolve) => creds.get((err) => resolve(err)));
      assert.equal(first?.code, 'InternalErrorException');
      const second = await new Promise((resolve) => creds.refresh((err) => resolve(err)));
      assert.equal(second, null);
      assert.match(creds.accessKeyId, /^ASIA/);
      assert.equal((await ctx.state()).faultHits.length, 1);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });

  test('an expired id token is refused', async () => {
    try {
      await ctx.seed({ userPool: { tokenLifetimeSeconds: 0 } });
      const expired = await idTokenOf('test.user@example.com', 'Test-Passw0rd!');
      const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: ctx.server.info.identityPoolId, Logins: { [provider()]: expired } });
      assert.equal(res.body.__type, 'NotAuthorizedException');
      assert.match(res.body.message, /Token expired/);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('signatures of the REST API', () => {
  let creds;
  before(async () => {
    creds = await credentialsOf('test.user@example.com', 'Test-Passw0rd!');
  });

  /** Signs with aws4 (the host with its port, as aws4 sends it), then lets a case spoil it. */
  async function aws4Call(spoil = (r) => r, secret = creds.secretAccessKey) {
    const url = new URL(`${ctx.server.info.baseUrl}/domain/project`);
    const request = aws4.sign(
      {
        host: url.hostname,
        port: url.port,
        method: 'PATCH',
        path: url.pathname,
        service: 'execute-api',
        region: ctx.server.info.region,
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ projectId: 'p-0002', domainId: 'd-0001', projectName: 'Safety Walk', projectDescription: '' }),
      },
      { ...creds, secretAccessKey: secret },
    );
    const r = spoil({ path: request.path, headers: { ...request.headers }, body: request.body });
    return httpsRequest(ctx, `${url.origin}${r.path}`, { method: 'PATCH', headers: r.headers, body: r.body });
  }

  test('a request signed with aws4 passes; one changed byte anywhere is refused with 403', async () => {
    assert.equal((await aws4Call()).status, 200);
    const flip = (text, at) => text.slice(0, at) + (text[at] === 'a' ? 'b' : 'a') + text.slice(at + 1);
    const cases = [
      ['body', (r) => ({ ...r, body: r.body.replace('Safety Walk', 'Safety Walj') })],
      ['path', (r) => ({ ...r, path: r.path.replace('/domain/project', '/domain') })],
      ['query', (r) => ({ ...r, path: `${r.path}?x=1` })],
      ['signature', (r) => ({ ...r, headers: { ...r.headers, Authorization: flip(r.headers.Authorization, r.headers.Authorization.length - 1) } })],
      ['signed header', (r) => ({ ...r, headers: { ...r.headers, Accept: 'application/jsoN' } })],
      ['date', (r) => ({ ...r, headers: { ...r.headers, 'X-Amz-Date': r.headers['X-Amz-Date'].replace(/.Z$/, (m) => `${m[0] === '9' ? '8' : '9'}Z`) } })],
      ['session token', (r) => ({ ...r, headers: { ...r.headers, 'X-Amz-Security-Token': flip(r.headers['X-Amz-Security-Token'], 20) } })],
      ['no signature', (r) => ({ ...r, headers: { ...r.headers, Authorization: undefined } })],
    ];
    for (const [name, spoil] of cases) {
      const res = await aws4Call((r) => {
        const out = spoil(r);
        out.headers = Object.fromEntries(Object.entries(out.headers).filter(([, v]) => v !== undefined));
        return out;
      });
      assert.equal(res.status, 403, name);
      assert.ok(JSON.parse(res.body.toString()).message, name);
    }
    assert.equal((await aws4Call((r) => r, flip(creds.secretAccessKey, creds.secretAccessKey.length - 1))).status, 403, 'other secret');
  });

  test('unknown keys, other regions and expired credentials are refused', async () => {
    const other = { ...creds, accessKeyId: 'ASIAAAAAAAAAAAAAAAAA' };
    assert.equal((await pageCall(other, 'GET', '/user/domain')).status, 403);
    const wrongRegion = pageSignedRequest({ method: 'GET', url: `${ctx.server.info.baseUrl}/user/domain`, credentials: creds, region: 'us-east-1' });
    assert.equal((await httpsRequest(ctx, wrongRegion.address, { headers: wrongRegion.headers })).status, 403);
    try {
      await ctx.seed({ identityPool: { credentialsLifetimeSeconds: 0 } });
      const stale = await credentialsOf('test.user@example.com', 'Test-Passw0rd!');
      const res = await pageCall(stale, 'GET', '/user/domain');
      assert.equal(res.status, 403);
      assert.equal(res.json.message, 'The security token included in the request is expired');
    } finally {
      await ctx.seed({ identityPool: { credentialsLifetimeSeconds: 3600 } });
    }
  });
});

describe('domain, module and access calls as the pages sign them', () => {
  let mine;
  let theirs;
  before(async () => {
    await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    mine = await credentialsOf('test.user@example.com', 'Test-Passw0rd!');
    theirs = await credentialsOf('colleague@example.com', 'Colleague-Passw0rd!');
  });

  test('domains and modules visible to each user', async () => {
    const domains = await pageCall(mine, 'GET', '/user/domain');
    assert.equal(domains.status, 200);
    assert.deepEqual(domains.json.map((d) => d.domainId).sort(), ['d-0001', 'd-0002']);
    const own = domains.json.find((d) => d.domainId === 'd-0001');
    const state = await ctx.state();
    assert.equal(own.domainOwner, state.users.find((u) => u.email === 'test.user@example.com').sub);
    assert.deepEqual((await pageCall(theirs, 'GET', '/user/domain')).json.map((d) => d.domainId), ['d-0002']);

    const projects = await pageCall(mine, 'GET', '/user/project', { query: { domainId: 'd-0001' } });
    assert.equal(projects.status, 200);
    for (const p of projects.json) {
      for (const field of ['projectId', 'projectName', 'projectOwner', 'domainId']) assert.equal(typeof p[field], 'string', field);
      assert.ok(Array.isArray(p.scenes));
    }
    assert.deepEqual(projects.json.find((p) => p.projectId === 'p-0001').scenes.map((s) => s.sceneDisplayName), ['Intro', 'Station 1']);
    assert.equal((await pageCall(theirs, 'GET', '/user/project', { query: { domainId: 'd-0001' } })).status, 404);
    assert.equal((await pageCall(mine, 'GET', '/user/project', { query: { domainId: 'no-such' } })).status, 404);
  });

  test('create, rename, share, list, revoke and delete a module', async () => {
    assert.equal((await pageCall(mine, 'POST', '/domain/project', { body: { domainId: 'd-0001', projectDescription: '', projectName: 'Paint Shop' } })).status, 201);
    let list = (await pageCall(mine, 'GET', '/user/project', { query: { domainId: 'd-0001' } })).json;
    const created = list.find((p) => p.projectName === 'Paint Shop');
    assert.ok(created);

    const patch = await pageCall(mine, 'PATCH', '/domain/project', { body: { projectId: created.projectId, domainId: 'd-0001', projectName: 'Paint Shop 2', projectDescription: '' } });
    assert.equal(patch.status, 200);
    assert.equal(patch.json.projectName, 'Paint Shop 2');

    const invite = (email) =>
      Promise.all([
        pageCall(mine, 'POST', '/user/domain', { body: { permission: '111', email, domainId: 'd-0001' } }),
        pageCall(mine, 'POST', '/user/project', { body: { permission: '111', email, projectId: created.projectId } }),
      ]);
    assert.deepEqual((await invite('colleague@example.com')).map((r) => r.status), [200, 200]);
    assert.deepEqual((await invite('stranger@example.com')).map((r) => r.status), [404, 404]);

    const access = await pageCall(mine, 'GET', '/domain/project/access', { query: { projectId: created.projectId } });
    assert.equal(access.status, 200);
    assert.deepEqual(access.json.map((c) => c.email), ['test.user@example.com', 'colleague@example.com']);
    const colleague = access.json[1];
    list = (await pageCall(theirs, 'GET', '/user/project', { query: { domainId: 'd-0001' } })).json;
    assert.deepEqual(list.map((p) => p.projectId), [created.projectId]);

    // The collaborator may not rename or delete; the owner's own entry cannot be removed.
    assert.equal((await pageCall(theirs, 'PATCH', '/domain/project', { body: { projectId: created.projectId, domainId: 'd-0001', projectName: 'x', projectDescription: '' } })).status, 403);
    assert.equal((await pageCall(theirs, 'DELETE', '/domain/project', { query: { projectId: created.projectId } })).status, 403);
    assert.equal((await pageCall(mine, 'DELETE', '/domain/project/access', { query: { projectId: created.projectId, userId: access.json[0].userId } })).status, 400);

    const removed = await pageCall(mine, 'DELETE', '/domain/project/access', { query: { projectId: created.projectId, userId: colleague.userId } });
    assert.equal(removed.status, 200);
    assert.deepEqual((await pageCall(mine, 'GET', '/domain/project/access', { query: { projectId: created.projectId } })).json.map((c) => c.email), ['test.user@example.com']);

    assert.equal((await pageCall(mine, 'DELETE', '/domain/project', { query: { projectId: created.projectId } })).status, 200);
    assert.equal((await pageCall(mine, 'GET', '/domain/project/access', { query: { projectId: created.projectId } })).status, 404);
  });

  test('renaming a domain: the whole record comes back, only the owner may', async () => {
    const domains = (await pageCall(mine, 'GET', '/user/domain')).json;
    const own = domains.find((d) => d.domainId === 'd-0001');
    const res = await pageCall(mine, 'PATCH', '/domain', { body: { ...own, domainName: 'Alpha Renamed' } });
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, { ...own, domainName: 'Alpha Renamed' });
    const shared = domains.find((d) => d.domainId === 'd-0002');
    assert.equal((await pageCall(mine, 'PATCH', '/domain', { body: { ...shared, domainName: 'Taken' } })).status, 403);
  });
});
