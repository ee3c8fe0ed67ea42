import { act, screen } from '@testing-library/react';
import { CognitoRefreshToken, type CognitoUserSession } from 'amazon-cognito-identity-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getCognitoIdentityCredentials, getCognitoUser, renewSession, signOut } from '../../cloud/cognito';
import { getDomains } from '../../cloud/userApi';
import { toaster } from '../../shared/toaster';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import type { GlobalState } from '../GlobalState';
import { Dashboard } from './Dashboard';
import { chooseMenuItem, makeCredentials, makeSession, mountPage, probe, type FakeCredentials } from '../../test/testkit';

vi.mock('../../cloud/cognito', () => ({ getCognitoUser: vi.fn(), signOut: vi.fn(), getCognitoIdentityCredentials: vi.fn(), renewSession: vi.fn() }));
vi.mock('../../cloud/userApi', () => ({ getDomains: vi.fn(), getProjects: vi.fn() }));

const AUTH_TIMEOUT_S = 2160000;
const START = Date.UTC(2026, 0, 10, 12, 0, 0);
const NOW_S = START / 1000;
const HOUR = 3600;

let shell: FakeShell;
let lines: string[];
let user: { refreshSession: ReturnType<typeof vi.fn> } | null;
let stored: Record<string, unknown>[];
let nextCredentials: FakeCredentials[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  vi.setSystemTime(START);
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => {
      if (m !== 'trace') lines.push(`${m}: ${v.map((x) => (typeof x === 'string' ? x : JSON.stringify(x))).join(' ')}`);
    });
  }
  shell = installFakeShell('main');
  stored = [];
  shell.on('update_config_credentials', (args) => {
    stored.push(args);
    return null;
  });
  shell.on('read_config', () => ({ apps: [], data_path: '/data/Vellora', environment: 'test', stored: stored.length }));
  user = { refreshSession: vi.fn() };
  vi.mocked(getCognitoUser).mockImplementation(() => user as never);
  // The renewal is the current user's refreshSession, which the test answers.
  vi.mocked(renewSession).mockImplementation((current, token, _keep, callback) =>
    (current as unknown as { refreshSession: (token: CognitoRefreshToken, cb: typeof callback) => void }).refreshSession(
      new CognitoRefreshToken({ RefreshToken: token }),
      callback,
    ),
  );
  vi.mocked(signOut).mockImplementation((options) => options?.callback?.());
  nextCredentials = [];
  vi.mocked(getCognitoIdentityCredentials).mockImplementation(() => {
    const c = makeCredentials(new Date(START + 10 * HOUR * 1000), `renewed-${nextCredentials.length}`);
    nextCredentials.push(c);
    return c as never;
  });
  vi.mocked(getDomains).mockResolvedValue([]);
});

afterEach(() => {
  toaster.remove();
  vi.useRealTimers();
  vi.clearAllMocks();
});

/** The state of a signed-in user whose period ends `leftAtFirstTick` ms after the first check. */
function signedIn(session: CognitoUserSession, credentials = makeCredentials(new Date(START + 10 * HOUR * 1000))): GlobalState {
  return {
    config: { apps: [], data_path: '/data/Vellora', environment: 'test' },
    username: 'test.user@example.com',
    cognitoUserSession: session,
    credentials,
    preferences: { ui_adminmode: true },
    isDevUser: false,
    appsUpdateStates: { Kestril: 'UP_TO_DATE' },
    hasUninstalled: true,
  };
}

function sessionEndingIn(leftAtFirstTickMs: number | null) {
  const authTime = leftAtFirstTickMs === null ? null : NOW_S + 5 + leftAtFirstTickMs / 1000 - AUTH_TIMEOUT_S;
  return makeSession({ authTime, exp: NOW_S + 2 * HOUR });
}

async function tick(ms = 5000) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function clickSignOut() {
  await chooseMenuItem(document.getElementById('user-menu')!, /Sign Out/);
}

const warnings = () => lines.filter((l) => l.startsWith('warn: [Dashboard] Your session is about to expire.'));
const signOutStores = () => stored.filter((s) => s.accessToken === '');

describe('session keeper: the end of the sign-in period', () => {
  it.each([
    ['more than 49 hours left', 49 * HOUR * 1000, false, false],
    ['48 h 59 min left', (48 * HOUR + 59 * 60) * 1000, true, false],
    ['11 s left', 11000, true, false],
    ['10.999 s left', 10999, true, true],
    ['no auth_time', null, true, true],
  ])('%s', async (_what, left, warned, ended) => {
    mountPage(<Dashboard />, signedIn(sessionEndingIn(left)));
    await tick();
    expect(warnings().length).toBe(warned ? 1 : 0);
    expect(toaster.isVisible('session-expire-soon-toast')).toBe(warned);
    expect(toaster.isVisible('session-expired-toast')).toBe(ended);
    expect(signOutStores().length).toBe(ended ? 1 : 0);
    if (ended) {
      expect(lines).toContainEqual(expect.stringMatching(/^error: \[Dashboard\] Session expired - timeout: (10|0) - authtimeout: /));
      expect(screen.getByTestId('signin-page')).toBeTruthy();
    }
  });

  it('warns once while the warning shows, and again at the first check after it has gone', async () => {
    mountPage(<Dashboard />, signedIn(sessionEndingIn(40 * HOUR * 1000)));
    await tick();
    expect(warnings()).toHaveLength(1);
    expect(warnings()[0]).toMatch(/Timeout in about: 2400 min\(s\)$/);
    await tick(20000);
    expect(warnings()).toHaveLength(1);
    await tick(15000);
    expect(warnings()).toHaveLength(2);
    expect(signOutStores()).toHaveLength(0);
  });
});

describe('session keeper: renewing', () => {
  it('renews expired tokens inside the period without a toast and stores them with the same authtimeout', async () => {
    const authTime = NOW_S - 100 * HOUR;
    const old = makeSession({ authTime, exp: NOW_S - 10, refreshToken: 'refresh-old', tag: 'old' });
    const fresh = makeSession({ authTime, exp: NOW_S + HOUR, tag: 'fresh' });
    mountPage(<Dashboard />, signedIn(old));
    await tick();
    expect(user!.refreshSession).toHaveBeenCalledTimes(1);
    expect(user!.refreshSession.mock.calls[0][0].getToken()).toBe('refresh-old');
    await act(async () => user!.refreshSession.mock.calls[0][1](null, fresh));
    expect(getCognitoIdentityCredentials).toHaveBeenCalledWith(fresh, 'test');
    await act(async () => nextCredentials[0].refreshCalls[0]());
    await tick(0);
    expect(stored).toEqual([
      {
        accessToken: fresh.getAccessToken().getJwtToken(),
        idToken: fresh.getIdToken().getJwtToken(),
        expiryTime: NOW_S + HOUR,
        authtimeout: (authTime + AUTH_TIMEOUT_S) * 1000,
      },
    ]);
    expect(probe.state.cognitoUserSession).toBe(fresh);
    expect(probe.state.credentials).toBe(nextCredentials[0]);
    expect(probe.state.config?.stored).toBe(1);
    expect(toaster.getVisibleToasts()).toHaveLength(0);
    expect(lines.join('\n')).not.toContain(fresh.getAccessToken().getJwtToken());
  });

  it('renews cloud credentials whose own expiry has passed while the tokens are still valid', async () => {
    const session = makeSession({ authTime: NOW_S - HOUR, exp: NOW_S + 2 * HOUR });
    const lapsed = makeCredentials(new Date(START + 2000), 'lapsed');
    mountPage(<Dashboard />, signedIn(session, lapsed));
    await tick();
    expect(user!.refreshSession).not.toHaveBeenCalled();
    expect(getCognitoIdentityCredentials).toHaveBeenCalledWith(session, 'test');
    await act(async () => nextCredentials[0].refreshCalls[0]());
    expect(probe.state.credentials).toBe(nextCredentials[0]);
    expect(probe.state.cognitoUserSession).toBe(session);
    expect(stored).toEqual([]);
  });

  it.each([
    ['the user pool refuses the refresh', 'pool'],
    ['the identity pool refuses the credentials', 'identity'],
    ['the user pool has no current user', 'nouser'],
  ])('%s: the session ends on the sign-in page', async (_what, where) => {
    const authTime = NOW_S - HOUR;
    mountPage(<Dashboard />, signedIn(makeSession({ authTime, exp: NOW_S - 10 })));
    if (where === 'nouser') user = null;
    await tick();
    if (where === 'pool') await act(async () => user!.refreshSession.mock.calls[0][1]({ message: 'Refresh Token has expired' }));
    if (where === 'identity') {
      await act(async () => user!.refreshSession.mock.calls[0][1](null, makeSession({ authTime, exp: NOW_S + HOUR })));
      await act(async () => nextCredentials[0].refreshCalls[0]({ code: 'NotAuthorizedException', message: 'no' }));
    }
    await tick(0);
    expect(signOutStores()).toHaveLength(1);
    expect(screen.getByTestId('signin-page')).toBeTruthy();
    expect(toaster.isVisible('user-logged-out-toast')).toBe(true);
    // No later tick tries again: the dashboard and its timers are gone (the sign-out's flag alone
    // would keep a tick from acting, so the timers themselves are counted).
    await tick(30000);
    expect(vi.getTimerCount()).toBe(0);
    expect(user?.refreshSession.mock.calls.length ?? 0).toBeLessThanOrEqual(1);
  });

  it.each([
    ['the user pool', 'pool'],
    ['the identity pool', 'identity'],
  ])('a refresh that %s completes after the sign-out began neither restores the session nor stores its tokens', async (_what, late) => {
    const authTime = NOW_S - HOUR;
    mountPage(<Dashboard />, signedIn(makeSession({ authTime, exp: NOW_S - 10 })));
    await tick();
    const deliver = user!.refreshSession.mock.calls[0][1];
    const fresh = makeSession({ authTime, exp: NOW_S + HOUR, tag: 'late' });
    if (late === 'identity') await act(async () => deliver(null, fresh));
    await clickSignOut();
    if (late === 'pool') await act(async () => deliver(null, fresh));
    else await act(async () => nextCredentials[0].refreshCalls[0]());
    await tick(0);
    expect(nextCredentials).toHaveLength(late === 'pool' ? 0 : 1);
    expect(stored).toEqual([{ accessToken: '', idToken: '', expiryTime: 0, authtimeout: 0 }]);
    expect(probe.state.cognitoUserSession).toBeUndefined();
    expect(probe.state.credentials).toBeUndefined();
  });
});

describe('sign-out', () => {
  it('"Sign Out" clears tokens and session fields, turns Admin Mode off, keeps the app maps, and shows "Authentication reset"', async () => {
    mountPage(<Dashboard />, signedIn(makeSession({ authTime: NOW_S - HOUR, exp: NOW_S + HOUR })));
    await clickSignOut();
    await tick(0);
    expect(stored).toEqual([{ accessToken: '', idToken: '', expiryTime: 0, authtimeout: 0 }]);
    expect(probe.state).toMatchObject({
      cognitoUserSession: undefined,
      credentials: undefined,
      username: undefined,
      isDevUser: false,
      preferences: { ui_adminmode: false },
      appsUpdateStates: { Kestril: 'UP_TO_DATE' },
      hasUninstalled: true,
      config: { stored: 1 },
    });
    expect(signOut).toHaveBeenCalledWith(expect.anything(), 'test');
    expect(screen.getByTestId('signin-page')).toBeTruthy();
    expect(screen.getByText('Authentication reset')).toBeTruthy();
    expect(lines).toContain('info: [Dashboard] <----- Signout - navigate to /');
  });

  it.each([
    {
      failing: 'update_config_credentials',
      failure: 'Failed to write config: Permission denied (os error 13)',
      line: 'Could not clear the stored sign-in',
      cleared: false,
    },
    // The empty tokens are on disk: only the read after the write failed.
    { failing: 'read_config', failure: 'Failed to read config file', line: 'Could not read the configuration after the sign-out', cleared: true },
  ])(
    'goes on when $failing fails: session cleared, signed out of the pool, back at the sign-in page, an error toast only for a failed write',
    async ({ failing, failure, line, cleared }) => {
      shell.on(failing, () => {
        throw failure;
      });
      mountPage(<Dashboard />, signedIn(makeSession({ authTime: NOW_S - HOUR, exp: NOW_S + HOUR })));
      await clickSignOut();
      await tick(0);
      expect(stored).toEqual(cleared ? [{ accessToken: '', idToken: '', expiryTime: 0, authtimeout: 0 }] : []);
      expect(probe.state.cognitoUserSession).toBeUndefined();
      expect(probe.state.credentials).toBeUndefined();
      expect(probe.state.preferences).toEqual({ ui_adminmode: false });
      expect(signOut).toHaveBeenCalledTimes(1);
      expect(screen.getByTestId('signin-page')).toBeTruthy();
      expect(toaster.isVisible('user-logout-failed-toast')).toBe(!cleared);
      expect(toaster.isVisible('user-logged-out-toast')).toBe(cleared);
      expect(lines).toContain(`error: [Dashboard] ${line}: ${failure}`);
    },
  );

  it('returns to the sign-in page with "Authentication reset" also when the user pool has no current user', async () => {
    user = null;
    mountPage(<Dashboard />, signedIn(makeSession({ authTime: NOW_S - HOUR, exp: NOW_S + HOUR })));
    await clickSignOut();
    await tick(0);
    expect(signOut).not.toHaveBeenCalled();
    expect(screen.getByTestId('signin-page')).toBeTruthy();
    expect(toaster.isVisible('user-logged-out-toast')).toBe(true);
  });

  it.each([
    { missing: 'credentials', line: 'Credentials does not exist' },
    { missing: 'cognitoUserSession', line: 'Session does not exist' },
  ] as const)('a missing $missing ends the session at the first domain load', async ({ missing, line }) => {
    mountPage(<Dashboard />, { ...signedIn(makeSession({ authTime: NOW_S, exp: NOW_S + HOUR })), [missing]: undefined });
    await tick(0);
    expect(lines.filter((l) => l.endsWith(' does not exist'))).toEqual([`error: [Dashboard] ${line}`]);
    expect(signOutStores()).toHaveLength(1);
    expect(screen.getByTestId('signin-page')).toBeTruthy();
    expect(getDomains).not.toHaveBeenCalled();
  });
});
