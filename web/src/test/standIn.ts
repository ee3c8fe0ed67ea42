import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { PageSettings } from '../settings';

// The real cloud stand-in (tests/cloud/server.js) in a child process, reached over its plain
// HTTP listener: the user pool with SRP, the identity pool, the signed REST API. Page tests that
// sign in talk to it through the real client libraries.

const SERVER = resolve(__dirname, '../../../tests/cloud/server.js');

export interface StandIn {
  httpPort: number;
  info: Record<string, unknown>;
  /** Page settings whose keys point at this stand-in (test environment under "localhost"). */
  pageSettings(): PageSettings;
  admin<T = unknown>(path: string, body?: unknown): Promise<T>;
  /** Every token and secret key the stand-in handed out since the last reset. */
  secrets(): Promise<string[]>;
  /** One call of the user-pool service of the default environment, as another client makes it. */
  userPool(operation: string, body: Record<string, unknown>): Promise<{ status: number; body: Record<string, unknown> }>;
  /** Whether the user pool renews a session with `refreshToken` now (a revoked one it refuses). */
  refreshAccepted(refreshToken: string): Promise<boolean>;
  stop(): Promise<void>;
}

export async function startStandIn(): Promise<StandIn> {
  const stateDir = mkdtempSync(join(tmpdir(), 'vellora-page-cloud-'));
  const child: ChildProcess = spawn(process.execPath, [SERVER, '--port', '0', '--http-port', '0', '--state-dir', stateDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, AWS_SDK_JS_SUPPRESS_MAINTENANCE_MODE_MESSAGE: '1' },
  });
  const info = await new Promise<Record<string, unknown>>((ok, fail) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => fail(new Error(`the stand-in did not start: ${err}`)), 60_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const line = out.split('\n').find((l) => l.includes('"event":"ready"'));
      if (line) {
        clearTimeout(timer);
        ok(JSON.parse(line));
      }
    });
    child.stderr!.on('data', (chunk: Buffer) => (err += chunk.toString()));
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the stand-in ended (${code}): ${err}`));
    });
  });
  const httpPort = Number(info.httpPort);
  const origin = (host: string) => `http://${host}:${httpPort}`;
  const admin = async <T,>(path: string, body?: unknown): Promise<T> => {
    const res = await fetch(`${origin('127.0.0.1')}${path}`, {
      method: body === undefined && !path.endsWith('/reset') ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(20_000),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`stand-in ${path}: ${res.status} ${text}`);
    return JSON.parse(text) as T;
  };
  const userPool = async (operation: string, body: Record<string, unknown>) => {
    const res = await fetch(`${origin('127.0.0.1')}/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-amz-json-1.1', 'X-Amz-Target': `AWSCognitoIdentityProviderService.${operation}` },
      body: JSON.stringify({ ClientId: String(info.clientId), ...body }),
      signal: AbortSignal.timeout(20_000),
    });
    return { status: res.status, body: (await res.json()) as Record<string, unknown> };
  };
  return {
    httpPort,
    info,
    userPool,
    refreshAccepted: async (refreshToken) =>
      (await userPool('InitiateAuth', { AuthFlow: 'REFRESH_TOKEN_AUTH', AuthParameters: { REFRESH_TOKEN: refreshToken } })).status === 200,
    pageSettings: () => {
      const keys = (host: string, ids: { USERPOOL_ID: string; IDENTITYPOOL_ID: string; CLIENT_APP_ID: string }) => ({
        REGION: String(info.region),
        ...ids,
        BASE_URL: `${origin(host)}/api`,
        USERPOOL_ENDPOINT: `${origin(host)}/`,
        IDENTITYPOOL_ENDPOINT: `${origin(host)}/`,
      });
      return {
        cloudKeys: {
          production: keys('127.0.0.1', {
            USERPOOL_ID: String(info.userPoolId),
            IDENTITYPOOL_ID: String(info.identityPoolId),
            CLIENT_APP_ID: String(info.clientId),
          }),
          test: keys('localhost', {
            USERPOOL_ID: 'eu-west-1_VlTstEnv1',
            IDENTITYPOOL_ID: 'eu-west-1:7c0a5e2d-1b3f-4d6e-8a9c-2f4b6d8e0a13',
            CLIENT_APP_ID: 'v3ll0rat35t3nvc113nt000002',
          }),
        },
      };
    },
    admin,
    async secrets() {
      const out: string[] = [];
      for (const env of ['', '?env=test']) {
        const s = await admin<{
          issued: Record<string, string[]>;
          credentials: { secretAccessKey: string; sessionToken: string }[];
        }>(`/__admin/state${env}`);
        out.push(...s.issued.accessTokens, ...s.issued.idTokens, ...s.issued.refreshTokens);
        for (const c of s.credentials) out.push(c.secretAccessKey, c.sessionToken);
      }
      return out.filter((v) => typeof v === 'string' && v.length >= 8);
    },
    async stop() {
      // A child that has already ended sends no further 'exit'.
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(stateDir, { recursive: true, force: true });
    },
  };
}
