import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { bridgeHttp } from '../test/httpBridge';
import { testPageSettings } from '../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type SigningServer } from '../test/signingServer';
import * as domainApi from './domainApi';
import type { DomainRecord } from './records';
import * as userApi from './userApi';

let server: SigningServer;
let lines: string[];

beforeAll(async () => {
  server = await startSigningServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.received.length = 0;
  server.reply = { status: 200, body: '{}' };
  bridgeHttp(installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>));
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});

const c = TEST_CREDENTIALS;
// A domain as the API sends it, with a field the pages do not know: it must go back unchanged.
const domain: DomainRecord = { domainId: 'd1', domainName: 'New name', domainOwner: 'sub-1', createdAt: '2024-01-01', tier: 3 };

// operation, call, method, path and query as sent, body text as sent, log label, trace line
const OPERATIONS: [string, () => Promise<unknown>, string, string, string, string, string][] = [
  ['getDomains', () => userApi.getDomains(c), 'GET', '/api/user/domain', '', 'getDomains()', '[userApi] getDomains()'],
  ['getProjects', () => userApi.getProjects(c, 'd 1&x'), 'GET', '/api/user/project?domainId=d%201%26x', '', 'getProjects()', '[userApi] getProjects()'],
  [
    'postDomainAccess',
    () => userApi.postDomainAccess(c, { email: 'a@b.example', domainId: 'd1' }),
    'POST',
    '/api/user/domain',
    '{"permission":"111","email":"a@b.example","domainId":"d1"}',
    'postDomainAccess()',
    '[userApi] postDomainAccess()',
  ],
  [
    'postProjectAccess',
    () => userApi.postProjectAccess(c, { email: 'a@b.example', projectId: 'p1' }),
    'POST',
    '/api/user/project',
    '{"permission":"111","email":"a@b.example","projectId":"p1"}',
    'postProjectAccess() - email: a@b.example',
    '[userApi] postProjectAccess()',
  ],
  [
    'patchDomain',
    () => domainApi.patchDomain(c, domain),
    'PATCH',
    '/api/domain',
    '{"domainId":"d1","domainName":"New name","domainOwner":"sub-1","createdAt":"2024-01-01","tier":3}',
    'patchDomain(domainId=d1)',
    '[domainApi] patchDomain()',
  ],
  [
    'postProject',
    () => domainApi.postProject(c, { domainId: 'd1', projectName: 'Line 4' }),
    'POST',
    '/api/domain/project',
    '{"domainId":"d1","projectDescription":"","projectName":"Line 4"}',
    'postProject(domainId=d1, projectName=Line 4)',
    '[domainApi] postProject()',
  ],
  [
    'patchProject',
    () => domainApi.patchProject(c, { projectName: 'Renamed', domainId: 'd1', projectId: 'p1' }),
    'PATCH',
    '/api/domain/project',
    '{"projectId":"p1","domainId":"d1","projectName":"Renamed","projectDescription":""}',
    'patchProject(projectId=p1)',
    '[domainApi] patchProject()',
  ],
  ['deleteProject', () => domainApi.deleteProject(c, 'p1'), 'DELETE', '/api/domain/project?projectId=p1', '', 'deleteProject(projectId=p1)', '[domainApi] deleteProject()'],
  [
    'getProjectAccess',
    () => domainApi.getProjectAccess(c, 'p1'),
    'GET',
    '/api/domain/project/access?projectId=p1',
    '',
    'getProjectAccess(projectId=p1)',
    '[domainApi] getProjectAccess()',
  ],
  [
    'removeProjectAccess',
    () => domainApi.removeProjectAccess(c, 'p1', 'u1'),
    'DELETE',
    '/api/domain/project/access?projectId=p1&userId=u1',
    '',
    'removeProjectAccess(projectId=p1, userId=u1)',
    '[domainApi] removeProjectAccess()',
  ],
];

describe('the ten REST operations', () => {
  it.each(OPERATIONS)('%s', async (_name, call, method, url, body, label, traceLine) => {
    // The reads answer with lists, the writes with an object.
    if (method === 'GET') server.reply = { status: 200, body: '[]' };
    await call();
    expect(server.received).toHaveLength(1);
    const [got] = server.received;
    expect([got.method, got.url, got.body]).toEqual([method, url, body]);
    expect(got.signature).toBe('valid');
    expect(lines).toContain(`trace: ${traceLine}`);
    expect(lines).toContain(`info: [apiHelpers] signedFetch() (200) Success: ${label}`);
  });

  it('a module description goes back as it is', async () => {
    await domainApi.patchProject(c, { projectId: 'p1', domainId: 'd1', projectName: 'N', projectDescription: 'Line 3 training' });
    expect(JSON.parse(server.received[0].body).projectDescription).toBe('Line 3 training');
  });

  it('the environment picks the API root', async () => {
    server.reply = { status: 200, body: '[]' };
    await userApi.getDomains(c, 'test');
    expect(server.received[0].url).toBe('/test-api/user/domain');
  });

  it('an environment without keys rejects before anything is sent', async () => {
    await expect(userApi.getDomains(c, 'staging')).rejects.toThrow();
    await expect(domainApi.deleteProject(c, 'p1', 'staging')).rejects.toThrow();
    expect(server.received).toEqual([]);
  });

  // The three reads of a list, each with a reply that is no list: nothing at all (a 204), a JSON
  // null, an object, a text.
  // Each with a record as the pages read it, and a field they do not know, which stays.
  const LISTS: [string, () => Promise<unknown>, Record<string, unknown>][] = [
    ['getDomains()', () => userApi.getDomains(c), { ...domain }],
    [
      'getProjects()',
      () => userApi.getProjects(c, 'd1'),
      { projectId: 'p1', projectName: 'Line', projectDescription: null, projectOwner: 'sub-1', domainId: 'd1', scenes: [], a: 1 },
    ],
    ['getProjectAccess(projectId=p1)', () => domainApi.getProjectAccess(c, 'p1'), { email: 'a@b.example', userId: 'sub-1', a: 1 }],
  ];
  it.each(LISTS)('%s rejects every reply that is not a list', async (label, call, record) => {
    for (const reply of [{ status: 204, body: '' }, { status: 200, body: 'null' }, { status: 200, body: '{"items":[]}' }, { status: 200, body: '"[]"' }]) {
      server.reply = reply;
      await expect(call(), reply.body).rejects.toThrow(new Error(`${label} replied without a list`));
    }
    server.reply = { status: 200, body: JSON.stringify([record]) };
    await expect(call()).resolves.toEqual([record]);
    expect(lines.filter((l) => l.startsWith('warn:'))).toEqual([]);
  });

  it('a 404 of getProjects rejects with "404" after the failure line', async () => {
    server.reply = { status: 404, body: '{"message":"not found"}' };
    await expect(userApi.getProjects(c, 'd1')).rejects.toThrow(new Error('404'));
    expect(lines).toContain('error: [apiHelpers] signedFetch() (404) Failed: getProjects() - response: {}');
  });
});
