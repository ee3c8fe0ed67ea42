// The local cloud stand-in as the scenarios see it: `tests/e2e/run` starts it on the port the test
// build was configured with and hands its ready line over in VELLORA_CLOUD_INFO (a file).
process.env.AWS_SDK_JS_SUPPRESS_MAINTENANCE_MODE_MESSAGE = '1';
import fs from 'node:fs';
import cognito from 'amazon-cognito-identity-js';

let cached;

export function cloudInfo() {
  if (cached) return cached;
  const file = process.env.VELLORA_CLOUD_INFO;
  if (!file || !fs.existsSync(file)) {
    throw new Error('the cloud stand-in is not running: start the scenarios through tests/e2e/run');
  }
  cached = JSON.parse(fs.readFileSync(file, 'utf8'));
  return cached;
}

// Admin calls go to the plain-HTTP listener, so the harness does not need the test CA.
const admin = () => `http://127.0.0.1:${cloudInfo().httpPort}`;

// A seed that names a launcher package makes the stand-in pack and sign the launcher's executable
// (52 MB in a test build) before it answers: 3 s of one processor for a tar.gz, and 11 s on a
// machine at a load of 100 on 8 processors, where 10 s ran out.
const ADMIN_BOUND_MS = 60000;

async function call(path, init) {
  let res;
  let text;
  try {
    res = await fetch(`${admin()}${path}`, { ...init, signal: AbortSignal.timeout(ADMIN_BOUND_MS) });
    text = await res.text();
  } catch (e) {
    // An aborted fetch carries no message of its own (the test report showed "{}").
    const why = e.name === 'TimeoutError' ? `no answer within ${ADMIN_BOUND_MS / 1000} s` : `${e.message}${e.cause ? ` (${e.cause.message})` : ''}`;
    throw new Error(`stand-in ${path}: ${why}`);
  }
  if (res.status !== 200) throw new Error(`stand-in ${path} answered ${res.status}: ${text}`);
  return text ? JSON.parse(text) : null;
}

export const cloud = {
  info: cloudInfo,
  // Environment the launcher needs to reach the stand-in over HTTPS (test builds only read it).
  launcherEnv: () => ({ VELLORA_TEST_CA_FILE: cloudInfo().caPath }),
  reset: () => call('/__admin/reset', { method: 'POST' }),
  seed: (value) => call('/__admin/seed', { method: 'POST', body: JSON.stringify(value) }),
  state: () => call('/__admin/state'),

  // Every secret the stand-in has handed out since the last reset: tokens and AWS keys.
  async secrets() {
    const out = [];
    // Both environments: the default one and the "test" environment's own cloud.
    for (const s of [await this.state(), await call('/__admin/state?env=test')]) {
      out.push(...s.issued.accessTokens, ...s.issued.idTokens, ...s.issued.refreshTokens);
      for (const c of s.credentials) out.push(c.secretAccessKey, c.sessionToken);
    }
    return out.filter((v) => typeof v === 'string' && v.length >= 8);
  },

  // Which launcher update paths the stand-in was asked for, in order.
  async launcherRequests() {
    const s = await this.state();
    return s.requests.filter((r) => r.path.startsWith('/updater/launcher/') || r.path.startsWith('/downloads/launcher/'));
  },

  /**
   * A real SRP sign-in against the stand-in's user pool, as the pages' user-pool library makes
   * it: the session, and the local-storage entries the library leaves (tokens, last user, clock
   * drift), as a map.
   */
  poolSignIn(email, password) {
    const info = cloudInfo();
    const items = new Map();
    const storage = {
      setItem: (k, v) => items.set(k, String(v)),
      getItem: (k) => (items.has(k) ? items.get(k) : null),
      removeItem: (k) => items.delete(k),
      clear: () => items.clear(),
    };
    const pool = new cognito.CognitoUserPool({
      UserPoolId: info.userPoolId,
      ClientId: info.clientId,
      endpoint: `${admin()}/`,
      Storage: storage,
    });
    const user = new cognito.CognitoUser({ Username: email, Pool: pool, Storage: storage });
    const details = new cognito.AuthenticationDetails({ Username: email, Password: password });
    return new Promise((resolve, reject) => {
      user.authenticateUser(details, {
        onSuccess: (session) => resolve({ session, items }),
        onFailure: reject,
        newPasswordRequired: () => reject(new Error(`${email} must set a new password first`)),
      });
    });
  },

  // The tokens of such a sign-in, as a user of the earlier launcher had them.
  async signIn(email, password) {
    const { session } = await this.poolSignIn(email, password);
    return {
      accessToken: session.getAccessToken().getJwtToken(),
      idToken: session.getIdToken().getJwtToken(),
      refreshToken: session.getRefreshToken().getToken(),
      expiresAt: session.getAccessToken().getExpiration(),
    };
  },
};
