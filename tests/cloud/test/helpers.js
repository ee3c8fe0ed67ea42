// Shared fixtures of the stand-in's own tests: a server on free loopback ports with a
// temporary state folder, a user-pool client pointed at it, and small request helpers.
// The SDK's end-of-support notice is noise in test output.
process.env.AWS_SDK_JS_SUPPRESS_MAINTENANCE_MODE_MESSAGE = '1';
import fs from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import cognito from 'amazon-cognito-identity-js';
import { startServer } from '../lib/app.js';

export { cognito };

export async function startTestServer(seed = {}) {
  const stateDir = await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-test-'));
  const server = await startServer({ port: 0, httpPort: 0, stateDir, seed });
  const httpOrigin = `http://127.0.0.1:${server.httpPort}`;
  const httpsOrigin = `https://127.0.0.1:${server.httpsPort}`;
  return {
    server,
    stateDir,
    httpOrigin,
    httpsOrigin,
    agent: new https.Agent({ ca: server.ca }),
    async seed(value) {
      const res = await fetch(`${httpOrigin}/__admin/seed`, { method: 'POST', body: JSON.stringify(value) });
      if (res.status !== 200) throw new Error(`seed refused: ${res.status} ${await res.text()}`);
    },
    async state() {
      return (await fetch(`${httpOrigin}/__admin/state`)).json();
    },
    async stop() {
      await server.close();
      await fs.rm(stateDir, { recursive: true, force: true });
    },
  };
}

/** Storage of its own for each pool object, so tests do not share a signed-in user. */
export class MemoryStorage {
  constructor() {
    this.items = new Map();
  }
  setItem(k, v) {
    this.items.set(k, String(v));
  }
  getItem(k) {
    return this.items.has(k) ? this.items.get(k) : null;
  }
  removeItem(k) {
    this.items.delete(k);
  }
  clear() {
    this.items.clear();
  }
}

export function userPoolFor(ctx, storage = new MemoryStorage()) {
  const info = ctx.server.info;
  return new cognito.CognitoUserPool({
    UserPoolId: info.userPoolId,
    ClientId: info.clientId,
    endpoint: `${ctx.httpOrigin}/`,
    Storage: storage,
  });
}

/** Runs authenticateUser; resolves to {kind: 'success'|'failure'|'newPassword', ...}. */
export function signIn(pool, username, password) {
  const user = new cognito.CognitoUser({ Username: username, Pool: pool, Storage: pool.storage });
  const details = new cognito.AuthenticationDetails({ Username: username, Password: password });
  return new Promise((resolve) => {
    user.authenticateUser(details, {
      onSuccess: (session) => resolve({ kind: 'success', session, user }),
      onFailure: (error) => resolve({ kind: 'failure', error, user }),
      newPasswordRequired: (userAttributes, requiredAttributes) => resolve({ kind: 'newPassword', userAttributes, requiredAttributes, user }),
    });
  });
}

export function decodeJwt(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

/** Calls a JSON 1.1 target directly. */
export async function callTarget(origin, target, body, headers = {}) {
  const res = await fetch(`${origin}/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-amz-json-1.1', 'X-Amz-Target': target, ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

/** An HTTPS request trusting only the test CA; resolves to {status, headers, body (Buffer)}. */
export function httpsRequest(ctx, urlText, { method = 'GET', headers = {}, body, servername } = {}) {
  const url = new URL(urlText);
  return new Promise((resolve, reject) => {
    const req = https.request(
      { hostname: url.hostname, port: url.port, path: url.pathname + url.search, method, headers, agent: ctx.agent, servername },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
