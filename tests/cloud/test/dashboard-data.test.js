// The dashboard's test data and the REST API's strict reading of what the pages send: every
// body exactly as the pages build it (keys in order, permission "111", the whole domain record
// on a rename), recorded in the request log so scenarios can assert it.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from './bounded.js';
import { DASHBOARD_SEED, DASHBOARD_USERS as U } from '../lib/dashboard-seed.js';
import { callTarget, httpsRequest, signIn, startTestServer, userPoolFor } from './helpers.js';
import { pageSignedRequest } from './pagesigner.js';

let ctx;
let mine;
before(async () => {
  ctx = await startTestServer();
});
after(async () => {
  await ctx.stop();
});
beforeEach(async () => {
  await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
  await ctx.seed(DASHBOARD_SEED);
  mine = await credentialsOf(U.user.email, U.user.password);
});

async function credentialsOf(email, password) {
  const result = await signIn(userPoolFor(ctx), email, password);
  assert.equal(result.kind, 'success', result.error?.message);
  const info = ctx.server.info;
  const Logins = { [`cognito-idp.${info.region}.amazonaws.com/${info.userPoolId}`]: result.session.getIdToken().getJwtToken() };
  const id = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetId', { IdentityPoolId: info.identityPoolId, Logins });
  const res = await callTarget(ctx.httpOrigin, 'AWSCognitoIdentityService.GetCredentialsForIdentity', { IdentityId: id.body.IdentityId, Logins });
  const c = res.body.Credentials;
  return { accessKeyId: c.AccessKeyId, secretAccessKey: c.SecretKey, sessionToken: c.SessionToken };
}

async function pageCall(credentials, method, path, { query, body } = {}) {
  const req = pageSignedRequest({ method, url: `${ctx.server.info.baseUrl}${path}`, query, body, credentials, region: ctx.server.info.region });
  const res = await httpsRequest(ctx, req.address, { method, headers: req.headers, body: req.body });
  return { status: res.status, json: res.body.length ? JSON.parse(res.body.toString('utf8')) : undefined };
}

describe('dashboard test data', () => {
  test('own and shared domains, a module of somebody else inside an own domain', async () => {
    const state = await ctx.state();
    const sub = state.users.find((u) => u.email === U.user.email).sub;
    const domains = (await pageCall(mine, 'GET', '/user/domain')).json;
    const own = domains.filter((d) => d.domainOwner === sub).map((d) => d.domainName);
    const shared = domains.filter((d) => d.domainOwner !== sub).map((d) => d.domainName);
    assert.deepEqual(own.sort((a, b) => a.localeCompare(b)), ['Alpha Works', 'beta Lab', 'Delta Yard', 'Émile Studio']);
    assert.deepEqual(shared.sort((a, b) => a.localeCompare(b)), ['Beta Partners', 'Zeta Shared']);

    const modules = (await pageCall(mine, 'GET', '/user/project', { query: { domainId: 'd-0001' } })).json;
    const guest = modules.find((p) => p.projectId === 'p-0101');
    assert.notEqual(guest.projectOwner, sub);
    assert.ok(modules.some((p) => p.projectDescription === '' && p.scenes.length === 0));
    assert.ok(modules.some((p) => p.projectDescription !== '' && p.scenes.length > 0));
  });

  test('the registered partner can be invited, the unregistered address cannot', async () => {
    const invite = (email) =>
      Promise.all([
        pageCall(mine, 'POST', '/user/domain', { body: { permission: '111', email, domainId: 'd-0001' } }),
        pageCall(mine, 'POST', '/user/project', { body: { permission: '111', email, projectId: 'p-0002' } }),
      ]);
    assert.deepEqual((await invite(U.partner.email)).map((r) => r.status), [200, 200]);
    assert.deepEqual((await invite(U.unregistered.email)).map((r) => r.status), [404, 404]);
    const access = (await pageCall(mine, 'GET', '/domain/project/access', { query: { projectId: 'p-0002' } })).json;
    assert.deepEqual(access.map((c) => c.email), [U.user.email, U.partner.email]);
  });

  test('the developer user signs in', async () => {
    const dev = await credentialsOf(U.developer.email, U.developer.password);
    const domains = (await pageCall(dev, 'GET', '/user/domain')).json;
    assert.deepEqual(domains.map((d) => d.domainId), ['d-0105']);
  });
});

describe('strict bodies', () => {
  const record = async (id) => (await pageCall(mine, 'GET', '/user/domain')).json.find((d) => d.domainId === id);

  test('bodies that differ from what the pages send are refused with 400 and change nothing', async () => {
    const delta = await record('d-0101');
    const { region, ...withoutRegion } = delta;
    assert.equal(region, 'eu');
    const cases = [
      ['permission other than "111"', 'POST', '/user/domain', { permission: '110', email: U.partner.email, domainId: 'd-0001' }],
      ['access keys out of order', 'POST', '/user/project', { email: U.partner.email, permission: '111', projectId: 'p-0001' }],
      ['an extra key', 'POST', '/user/domain', { permission: '111', email: U.partner.email, domainId: 'd-0001', note: 'x' }],
      ['a new module with a description', 'POST', '/domain/project', { domainId: 'd-0001', projectDescription: 'x', projectName: 'New' }],
      ['a new module, keys out of order', 'POST', '/domain/project', { domainId: 'd-0001', projectName: 'New', projectDescription: '' }],
      ['a module rename that drops the description', 'PATCH', '/domain/project', { projectId: 'p-0001', domainId: 'd-0001', projectName: 'X', projectDescription: '' }],
      ['a module rename without the domain', 'PATCH', '/domain/project', { projectId: 'p-0002', projectName: 'X', projectDescription: '' }],
      ['a domain rename with only id and name', 'PATCH', '/domain', { domainId: 'd-0101', domainName: 'Renamed' }],
      ['a domain rename missing one field', 'PATCH', '/domain', { ...withoutRegion, domainName: 'Renamed' }],
      ['a domain rename with a changed owner field', 'PATCH', '/domain', { ...delta, domainName: 'Renamed', createdAt: 'now' }],
      ['a domain rename with the fields reordered', 'PATCH', '/domain', { domainName: 'Renamed', ...delta }],
    ];
    for (const [what, method, path, body] of cases) {
      const res = await pageCall(mine, method, path, { body });
      assert.equal(res.status, 400, what);
    }
    const state = await ctx.state();
    assert.deepEqual(state.domains.find((d) => d.domainId === 'd-0101'), delta);
    assert.equal(state.projects.find((p) => p.projectId === 'p-0001').projectName, 'Assembly Line');
    assert.equal(state.domainAccess.filter((a) => a.userId === state.users.find((u) => u.email === U.partner.email).sub).length, 0);
  });

  test('queries in another order, or with more keys, are refused', async () => {
    const sub = (await ctx.state()).users.find((u) => u.email === U.colleague.email).sub;
    for (const [what, method, path, query] of [
      ['userId before projectId', 'DELETE', '/domain/project/access', { userId: sub, projectId: 'p-0001' }],
      ['an extra key', 'GET', '/user/project', { domainId: 'd-0001', page: '2' }],
      ['a query on the domain list', 'GET', '/user/domain', { all: 'true' }],
    ]) {
      assert.equal((await pageCall(mine, method, path, { query })).status, 400, what);
    }
    assert.equal((await pageCall(mine, 'DELETE', '/domain/project/access', { query: { projectId: 'p-0001', userId: sub } })).status, 200);
  });

  test('the whole record renames the domain; the request log keeps each body with its keys in order', async () => {
    const delta = await record('d-0101');
    const res = await pageCall(mine, 'PATCH', '/domain', { body: { ...delta, domainName: 'Delta Renamed' } });
    assert.equal(res.status, 200);
    await pageCall(mine, 'POST', '/domain/project', { body: { domainId: 'd-0101', projectDescription: '', projectName: 'Second' } });
    const { requests } = await ctx.state();
    const patch = requests.find((r) => r.method === 'PATCH' && r.path === '/api/domain');
    assert.deepEqual(patch.body, { ...delta, domainName: 'Delta Renamed' });
    assert.deepEqual(Object.keys(patch.body), Object.keys(delta));
    const post = requests.find((r) => r.method === 'POST' && r.path === '/api/domain/project');
    assert.deepEqual(Object.keys(post.body), ['domainId', 'projectDescription', 'projectName']);
    assert.equal(post.status, 201);
    const get = requests.find((r) => r.method === 'GET' && r.path === '/api/user/domain');
    assert.equal('body' in get, false);
  });
});
