import { act, screen } from '@testing-library/react';
import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authenticateUser, getCognitoUser, retrieveUser, type IdentityCredentials } from '../../cloud/cognito';
import { endCase } from '../../test/caseEnd';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { startPoolProxy, type PoolProxy } from '../../test/poolProxy';
import { startStandIn, type StandIn } from '../../test/standIn';
import type { StoredCredentials } from '../auth/completeSignIn';
import { Dashboard } from './Dashboard';
import { captureLog, chooseMenuItem, mountPage, probe } from '../../test/testkit';

// The sign-out of the dashboard against the real user pool and identity pool of the cloud
// stand-in. update_config_credentials is answered as the host runs it: a task of its own that
// changes config.json when it is done, so writes sent together land in the order they finish.

const USER = { email: 'test.user@example.com', password: 'Test-Passw0rd!' };
const COLLEAGUE = { email: 'colleague@example.com', password: 'Colleague-Passw0rd!' };
const DROPPED = 'debug: [Dashboard] The session was renewed after the sign-out began: dropped';
const HOUR_MS = 3600_000;

let cloud: StandIn;
let shell: FakeShell;
let lines: string[];

beforeAll(async () => {
  cloud = await startStandIn();
});
afterAll(() => cloud?.stop());

beforeEach(async () => {
  await cloud.admin('/__admin/reset', {});
  localStorage.clear();
  lines = captureLog();
  shell = installFakeShell('main', cloud.pageSettings() as Record<string, unknown>);
});
afterEach(async () => {
  await endCase();
  vi.useRealTimers();
  localStorage.clear();
});

const storedSessionKeys = () => Object.keys(localStorage).filter((k) => k.startsWith('CognitoIdentityServiceProvider'));
/** What the user-pool library keeps in local storage: the last user, and tokens by user. */
const storedSession = () => Object.fromEntries(storedSessionKeys().map((k) => [k, localStorage.getItem(k)]));
const revocationEnded = () => lines.some((l) => l.startsWith('debug: [cognito] signOut() '));

/** The dashboard of a user signed in with the stand-in, whose tokens have expired by the page's clock; that session. */
async function dashboardWithExpiredTokens(): Promise<CognitoUserSession> {
  const { credentials, session } = await signIn();
  // Two hours later by the page's clock the tokens have expired: the first check renews them.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(Date.now() + 2 * HOUR_MS);
  mountPage(
    <Dashboard />,
    { config: { apps: [], data_path: '/data/Vellora', environment: 'production' }, username: USER.email, cognitoUserSession: session, credentials },
    '/dashboard/none',
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(5000);
  });
  return session;
}

function signIn(user = USER): Promise<{ credentials: IdentityCredentials; session: CognitoUserSession }> {
  return new Promise((ok, fail) =>
    authenticateUser(
      { onSuccess: (credentials, session) => ok({ credentials, session }), onFailure: (m) => fail(new Error(m)) },
      user.email,
      user.password,
      'production',
    ),
  );
}

/** From now on the page reaches the user pool through a proxy of the test's own; config.json stays as it is. */
async function throughPoolProxy(): Promise<PoolProxy> {
  shell.on('update_config_credentials', () => null);
  shell.on('read_config', () => ({ apps: [], data_path: '/data/Vellora', environment: 'production' }));
  const proxy = await startPoolProxy(cloud.httpPort);
  const settings = cloud.pageSettings();
  settings.cloudKeys!.production!.USERPOOL_ENDPOINT = proxy.endpoint;
  shell.internals.metadata.pageSettings = settings as Record<string, unknown>;
  return proxy;
}

/** Real time passes (the services answer) until `done` holds; the page's own timers stay put. */
async function until(done: () => boolean, what: string) {
  const deadline = performance.now() + 45_000;
  while (!done()) {
    if (performance.now() > deadline) throw new Error(`still waiting: ${what}`);
    await act(() => new Promise<void>((r) => setTimeout(r, 20)));
  }
}

describe('sign-out while a token write is under way', () => {
  it("a refresh's write that the host finishes after the sign-out's: config.json ends with empty tokens", async () => {
    // config.json as the host keeps it; each write lands when its task ends.
    let disk: StoredCredentials = { accessToken: 'signed-in', idToken: 'signed-in', expiryTime: 1, authtimeout: 1 };
    const sent: StoredCredentials[] = [];
    const landed: StoredCredentials[] = [];
    let finishFirst = () => {};
    const firstDone = new Promise<void>((r) => (finishFirst = r));
    shell.on('update_config_credentials', (args) => {
      const write = args as unknown as StoredCredentials;
      sent.push(write);
      // The first write (the refresh's) is slow, every later one quick.
      return (sent.length === 1 ? firstDone : Promise.resolve()).then(() => {
        disk = write;
        landed.push(write);
        return null;
      });
    });
    shell.on('read_config', () => ({
      apps: [],
      data_path: '/data/Vellora',
      environment: 'production',
      credentials: { access_token: disk.accessToken, id_token: disk.idToken, expiry_time: disk.expiryTime },
      authtimeout: disk.authtimeout,
    }));

    await dashboardWithExpiredTokens();
    await until(() => sent.length === 1, "the refresh's write");
    expect(sent[0].accessToken).not.toBe('');
    expect(lines).toContain('info: [Dashboard] Success: Credentials refreshed');

    await chooseMenuItem(document.getElementById('user-menu')!, /Sign Out/);
    finishFirst();
    await until(() => screen.queryByTestId('signin-page') !== null, 'the sign-in page');
    await until(() => landed.length === 2, 'both writes');

    expect(landed.map((w) => w.accessToken === '')).toEqual([false, true]);
    expect(disk).toEqual({ accessToken: '', idToken: '', expiryTime: 0, authtimeout: 0 });
    expect(probe.state.config?.credentials?.access_token).toBe('');
    expect(probe.state.cognitoUserSession).toBeUndefined();
    await until(() => screen.queryByText('Authentication reset') !== null, 'the closing toast');
    // The revocation the sign-out started in the background has ended before the next case.
    await until(revocationEnded, 'the revocation');
  });

  it('a renewal that the user pool answers after the sign-out leaves no session stored for the next start', async () => {
    const proxy = await throughPoolProxy();
    let answer = () => {};
    const renewal = new Promise<void>((r) => (answer = r));
    proxy.rules.set('InitiateAuth', (call) => (call.body.AuthFlow === 'REFRESH_TOKEN_AUTH' ? { hold: renewal } : undefined));
    try {
      await dashboardWithExpiredTokens();
      await until(() => lines.includes('info: [Dashboard] Refreshing session...'), 'the renewal');
      await chooseMenuItem(document.getElementById('user-menu')!, /Sign Out/);
      await until(() => screen.queryByTestId('signin-page') !== null, 'the sign-in page');
      expect(storedSessionKeys()).toEqual([]);
      answer();
      await proxy.whenAnswered('InitiateAuth');
      // Until the page has taken the answer in: its own line, or the renewed tokens back in storage.
      await until(() => lines.includes(DROPPED) || storedSessionKeys().length > 0, 'the late renewal');
      await act(async () => {});
      expect(storedSessionKeys()).toEqual([]);
      expect(getCognitoUser('production')).toBeNull();
      await until(revocationEnded, 'the revocation');
    } finally {
      answer();
      await proxy.close();
    }
  });

  it.each([
    ['the same user', USER],
    ['another user', COLLEAGUE],
  ])('a renewal that the user pool answers after the sign-out and a new sign-in of %s leaves the new session stored', async (_who, next) => {
    const proxy = await throughPoolProxy();
    // The keeper's renewal is held until the test lets it go. The sign-out's revocation renews the
    // expired session first too: that renewal goes on only once the stand-in has answered the
    // keeper's, so the revocation cannot make the keeper's refused.
    let answer = () => {};
    const renewal = new Promise<void>((r) => (answer = r));
    let keeperAnswered = () => {};
    const keeperDone = new Promise<void>((r) => (keeperAnswered = r));
    let renewals = 0;
    proxy.rules.set('InitiateAuth', (call) => {
      if (call.body.AuthFlow !== 'REFRESH_TOKEN_AUTH') return undefined;
      renewals += 1;
      if (renewals > 1) return { hold: keeperDone };
      return { hold: renewal, reply: (upstream) => (keeperAnswered(), upstream) };
    });
    try {
      await dashboardWithExpiredTokens();
      await until(() => renewals === 1, "the keeper's renewal at the pool");
      await chooseMenuItem(document.getElementById('user-menu')!, /Sign Out/);
      await until(() => screen.queryByTestId('signin-page') !== null, 'the sign-in page');
      // The sign-in page has no timers of its own; the pool takes a sign-in only at its own time.
      vi.useRealTimers();
      const { session } = await signIn(next);
      const signedIn = storedSession();
      expect(getCognitoUser('production')?.getUsername()).toBe(session.getAccessToken().decodePayload().username);
      expect(Object.values(signedIn)).toContain(session.getAccessToken().getJwtToken());

      answer();
      await until(() => lines.includes(DROPPED), 'the late renewal');
      await act(async () => {});
      expect(storedSession()).toEqual(signedIn);
      // The next start signs the new user in from what is stored.
      const retrieved = await new Promise<string>((ok, fail) =>
        retrieveUser({ onSuccess: (_c, _s, username) => ok(username), onFailure: (m) => fail(new Error(m)) }, 'production'),
      );
      expect(retrieved).toBe(next.email);
      await until(revocationEnded, 'the revocation');
      expect(storedSession()).toEqual(signedIn);
    } finally {
      answer();
      keeperAnswered();
      await proxy.close();
    }
  });
});

describe('a renewal with no sign-out', () => {
  it('stores the renewed tokens: the next start signs in with them and renews nothing', async () => {
    shell.on('update_config_credentials', () => null);
    shell.on('read_config', () => ({ apps: [], data_path: '/data/Vellora', environment: 'production' }));
    const before = await dashboardWithExpiredTokens();
    await until(() => lines.some((l) => l.startsWith('info: [Dashboard] Config updated')), 'the renewal');
    const renewed = probe.state.cognitoUserSession!;
    expect(renewed.getAccessToken().getJwtToken()).not.toBe(before.getAccessToken().getJwtToken());
    const stored = Object.values(storedSession());
    expect(stored).toContain(renewed.getAccessToken().getJwtToken());
    expect(stored).toContain(renewed.getIdToken().getJwtToken());
    expect(stored).not.toContain(before.getAccessToken().getJwtToken());

    const renewals = async () => {
      const { requests } = await cloud.admin<{ requests: { target?: string }[] }>('/__admin/state');
      return requests.filter((r) => r.target === 'AWSCognitoIdentityProviderService.InitiateAuth').length;
    };
    const renewalsBefore = await renewals();
    const next = await new Promise<CognitoUserSession>((ok, fail) =>
      retrieveUser({ onSuccess: (_c, session) => ok(session), onFailure: (m) => fail(new Error(m)) }, 'production'),
    );
    expect(next.getAccessToken().getJwtToken()).toBe(renewed.getAccessToken().getJwtToken());
    expect(await renewals()).toBe(renewalsBefore);
  });
});
