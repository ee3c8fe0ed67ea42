import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { bridgeHttp } from '../test/httpBridge';
import { testPageSettings } from '../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type SigningServer } from '../test/signingServer';
import { plainFetch, signedFetch } from './fetch';
import { getEnvironmentKeys } from './keys';
import { getSignedRequest } from './signer';

let server: SigningServer;
let shell: FakeShell;
let lines: string[];

beforeAll(async () => {
  server = await startSigningServer();
});
afterAll(() => server.close());

beforeEach(() => {
  server.received.length = 0;
  server.reply = { status: 200, body: '{}' };
  shell = installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>);
  bridgeHttp(shell);
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});
afterEach(() => vi.useRealTimers());

/** Header names the page handed to the shell's HTTP command, sorted. */
function headerNamesSent(): string[] {
  const config = shell.callsOf('plugin:http|fetch').at(-1)!.args.clientConfig as { headers: [string, string][] };
  return config.headers.map(([name]) => name.toLowerCase()).sort();
}

describe('getEnvironmentKeys', () => {
  it.each([
    [undefined, 'production'],
    ['production', 'production'],
    ['test', 'test'],
  ] as const)('%s gives the %s entry', (name, entry) => {
    expect(getEnvironmentKeys(name)).toEqual(testPageSettings(server.origin).cloudKeys![entry]);
  });

  it.each(['staging', 'Production', '', 'toString'])('"%s" gives no entry', (name) => {
    expect(getEnvironmentKeys(name)).toBeUndefined();
  });

  it('gives nothing when the build carries no keys', () => {
    installFakeShell('main');
    expect(getEnvironmentKeys()).toBeUndefined();
  });
});

describe('signedFetch and its signer, checked by aws4 on a real server', () => {
  it('a GET signs the sorted query while the address keeps the insertion order', async () => {
    server.reply = { status: 200, body: '[{"domainId":"d1"}]' };
    const query = { zeta: 'z 1', alpha: 'a/é*(x)!', mid: '~-._' };
    await expect(
      signedFetch({ credentials: TEST_CREDENTIALS, method: 'GET', url: `${server.origin}/api/user/project`, query, logLabel: 'q' }),
    ).resolves.toEqual([{ domainId: 'd1' }]);
    const [got] = server.received;
    expect(got.url).toBe(`/api/user/project?zeta=z%201&alpha=a%2F%C3%A9*(x)!&mid=~-._`);
    expect(got.signature).toBe('valid');
    expect(got.signedHeaders).toEqual(['accept', 'host', 'x-amz-date', 'x-amz-security-token']);
    expect(got.body).toBe('');
  });

  it.each([
    { what: 'its own query alone', path: '/api/x?b=2&flag&a=%C3%A9+1', query: undefined, sent: '/api/x?b=2&flag&a=%C3%A9+1' },
    // A name in both, so the pairs are sorted by value too.
    { what: 'its own query and more pairs', path: '/api/x?b=2&a=1', query: { c: '3 4', a: '0' }, sent: '/api/x?b=2&a=1&c=3%204&a=0' },
  ])('an address that carries $what signs every pair it sends', async ({ path, query, sent }) => {
    for (const method of ['GET', 'DELETE'] as const) {
      server.received.length = 0;
      await signedFetch({ credentials: TEST_CREDENTIALS, method, url: `${server.origin}${path}`, query, logLabel: 'q' });
      const [got] = server.received;
      expect([method, got.url, got.signature]).toEqual([method, sent, 'valid']);
    }
  });

  it('a DELETE with a query and no body signs four headers and sends an unsigned Content-Type', async () => {
    await signedFetch({
      credentials: TEST_CREDENTIALS,
      method: 'DELETE',
      url: `${server.origin}/api/domain/project/access`,
      query: { projectId: 'p1', userId: 'u1' },
      logLabel: 'd',
    });
    const [got] = server.received;
    expect(got.url).toBe('/api/domain/project/access?projectId=p1&userId=u1');
    expect(got.signature).toBe('valid');
    expect(got.signedHeaders).toEqual(['accept', 'host', 'x-amz-date', 'x-amz-security-token']);
    expect(got.headers['content-type']).toBe('application/json');
    expect(got.body).toBe('');
  });

  it.each(['POST', 'PATCH'] as const)('a %s body is hashed and sent as the same JSON text', async (method) => {
    const body = { zeta: 'é ü 😀', alpha: [1, { nested: null }], quote: '"\\' };
    await signedFetch({ credentials: TEST_CREDENTIALS, method, url: `${server.origin}/api/domain/project`, body, logLabel: 'b' });
    const [got] = server.received;
    expect(got.body).toBe(JSON.stringify(body));
    expect(got.signature).toBe('valid');
    expect(got.signedHeaders).toEqual(['accept', 'content-type', 'host', 'x-amz-date', 'x-amz-security-token']);
    expect(got.headers['content-type']).toBe('application/json');
  });

  it.each([
    ['GET', ['accept', 'authorization', 'x-amz-date', 'x-amz-security-token']],
    ['DELETE', ['accept', 'authorization', 'content-type', 'x-amz-date', 'x-amz-security-token']],
    ['POST', ['accept', 'authorization', 'content-type', 'x-amz-date', 'x-amz-security-token']],
    ['PATCH', ['accept', 'authorization', 'content-type', 'x-amz-date', 'x-amz-security-token']],
  ] as const)('%s hands exactly these headers to the shell', async (method, names) => {
    const body = method === 'POST' || method === 'PATCH' ? { a: 1 } : undefined;
    await signedFetch({ credentials: TEST_CREDENTIALS, method, url: `${server.origin}/api/x`, body, logLabel: 'h' });
    expect(headerNamesSent()).toEqual(names);
    const sent = (shell.callsOf('plugin:http|fetch')[0].args.clientConfig as { headers: [string, string][] }).headers;
    const value = (name: string) => sent.find(([n]) => n.toLowerCase() === name)?.[1];
    expect(value('x-amz-security-token')).toBe(TEST_CREDENTIALS.sessionToken);
    expect(value('x-amz-date')).toMatch(/^\d{8}T\d{6}Z$/);
    expect(value('accept')).toBe('application/json');
  });

  it('aws4 refuses a body other than the one signed (the check is not blind)', async () => {
    const url = `${server.origin}/api/x`;
    const { headers } = getSignedRequest(
      { method: 'POST', url, headers: { Accept: 'application/json', 'Content-Type': 'application/json' }, body: { a: 1 } },
      TEST_CREDENTIALS,
    );
    await fetch(url, { method: 'POST', headers, body: '{"a":2}' });
    expect(server.received[0].signature).toBe('signature differs');
  });
});

describe('replies of both request functions', () => {
  const call = (fn: 'signed' | 'plain') =>
    fn === 'signed'
      ? signedFetch({ credentials: TEST_CREDENTIALS, method: 'GET', url: `${server.origin}/api/user/domain`, logLabel: 'getDomains()' })
      : plainFetch({ method: 'GET', url: `${server.origin}/status`, logLabel: 'probe()' });

  it.each([
    ['signed', 200, '{"a":[1]}', { a: [1] }, 'info: [apiHelpers] signedFetch() (200) Success: getDomains()'],
    ['plain', 200, '[]', [], 'info: [apiHelpers] plainFetch() (200) Success: probe()'],
    // A success without a body is a success, not a parse failure.
    ['signed', 204, '', undefined, 'info: [apiHelpers] signedFetch() (204) Success: getDomains()'],
    ['plain', 201, '', undefined, 'info: [apiHelpers] plainFetch() (201) Success: probe()'],
  ] as const)('%s: %i with %j resolves', async (fn, status, body, value, line) => {
    server.reply = { status, body };
    await expect(call(fn)).resolves.toEqual(value);
    expect(lines).toContain(line);
  });

  it.each([
    ['signed', 403, 'error: [apiHelpers] signedFetch() (403) Failed: getDomains() - response: {}'],
    ['plain', 404, 'error: [apiHelpers] plainFetch() (404) Failed: probe() - response: {}'],
    ['signed', 500, 'error: [apiHelpers] signedFetch() (500) Failed: getDomains() - response: {}'],
  ] as const)('%s: %i rejects with the status as message', async (fn, status, line) => {
    server.reply = { status, body: '{"message":"no"}' };
    await expect(call(fn)).rejects.toThrow(new Error(String(status)));
    expect(lines).toContain(line);
    expect(lines.some((l) => l.includes('Success'))).toBe(false);
  });

  it.each(['signed', 'plain'] as const)('%s: a 2xx body that is not JSON rejects with the parser error', async (fn) => {
    server.reply = { status: 200, body: '<html>' };
    await expect(call(fn)).rejects.toBeInstanceOf(SyntaxError);
    expect(lines.some((l) => l.includes('Success'))).toBe(false);
  });

  it.each(['signed', 'plain'] as const)('%s: a refusal of the shell comes back as its text, nothing logged', async (fn) => {
    const url = 'ftp://127.0.0.1:53259/events/shutdown';
    const pending =
      fn === 'signed'
        ? signedFetch({ credentials: TEST_CREDENTIALS, method: 'POST', url, logLabel: 'x' })
        : plainFetch({ method: 'POST', url, logLabel: 'x' });
    await expect(pending).rejects.toBe(`url not allowed on the configured scope: ${url}`);
    expect(lines.filter((l) => l.includes('[apiHelpers]') && !l.startsWith('trace'))).toEqual([]);
  });

  it('signedFetch never logs a header, the session token or the secret', async () => {
    await call('signed');
    server.reply = { status: 403, body: '{}' };
    await call('signed').catch(() => {});
    const text = lines.join('\n');
    for (const secret of [TEST_CREDENTIALS.sessionToken, TEST_CREDENTIALS.secretAccessKey, 'Signature=', 'x-amz-date']) {
      expect(text).not.toContain(secret);
    }
  });
});

describe('plainFetch', () => {
  it('sends Accept always and Content-Type for POST, PATCH and a DELETE with a body', async () => {
    const cases = [
      ['GET', undefined, ['accept']],
      ['DELETE', undefined, ['accept']],
      ['DELETE', { a: 1 }, ['accept', 'content-type']],
      ['POST', undefined, ['accept', 'content-type']],
      ['PATCH', { a: 1 }, ['accept', 'content-type']],
    ] as const;
    for (const [method, body, names] of cases) {
      await plainFetch({ method, url: `${server.origin}/p`, body, logLabel: 'p' });
      expect([method, body, headerNamesSent()]).toEqual([method, body, names]);
    }
    expect(server.received.map((r) => r.body)).toEqual(['', '', '{"a":1}', '', '{"a":1}']);
    expect(server.received.every((r) => r.headers.authorization === undefined)).toBe(true);
  });

  it('verbose logs the whole request and the reply object', async () => {
    server.reply = { status: 200, body: '{"ok":true}' };
    await plainFetch({ method: 'POST', url: `${server.origin}/v`, query: { b: '2', a: '1' }, body: { x: 1 }, logLabel: 'lookup()', verbose: true });
    expect(server.received[0].url).toBe('/v?b=2&a=1');
    expect(lines.filter((l) => l.startsWith('info:'))).toEqual([
      `info: [apiHelpers] plainFetch() lookup() - FULL REQUEST: url=${server.origin}/v?b=2&a=1, headers={\n  "Accept": "application/json",\n  "Content-Type": "application/json"\n}, body={"x":1}`,
      'info: [apiHelpers] plainFetch() (200) Success: lookup()',
      'info: [apiHelpers] plainFetch() lookup() - FULL RESPONSE: {}',
    ]);
  });
});
