import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Fragment, useState, type ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthenticationDetails } from 'amazon-cognito-identity-js';
import {
  authenticateUser,
  getCognitoUser,
  retrieveUser,
  setCognitoUser,
  setCredentials,
  signOut,
  type SignInCallbacks,
} from '../../cloud/cognito';
import { toaster, Toaster } from '../../shared/toaster';
import { endCase } from '../../test/caseEnd';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { startPoolProxy, type PoolProxy } from '../../test/poolProxy';
import { recordSignIn, type SignInRecord } from '../../test/signInRecord';
import { startStandIn, type StandIn } from '../../test/standIn';
import { UiProvider } from '../../theme/UiProvider';
import { GlobalStateProvider, useGlobalState, type Configuration, type GlobalState } from '../GlobalState';
import { Authentication } from './Authentication';
import { passwordValidation } from './passwordValidation';
import { AUTH_TIMEOUT_MS, relativeDate } from './relativeDate';

// The sign-in page and its password flows against the real cloud stand-in: SRP sign-in, the
// new-password challenge, refresh, the identity pool and the forgotten-password codes are the
// stand-in's own. Only the native commands are answered here.

const USER = { email: 'test.user@example.com', password: 'Test-Passw0rd!' };
const COLLEAGUE = { email: 'colleague@example.com', password: 'Colleague-Passw0rd!' };
const NEW_USER = { email: 'new.user@example.com', password: 'Temp-Passw0rd1!' };
const NAMED_USER = { email: 'named.user@example.com', password: 'Temp-Passw0rd2!' };
const SIGNIN_SEED = {
  users: [
    { email: USER.email, password: USER.password },
    { email: COLLEAGUE.email, password: COLLEAGUE.password },
    { email: NEW_USER.email, password: NEW_USER.password, status: 'FORCE_CHANGE_PASSWORD' },
    {
      email: NAMED_USER.email,
      password: NAMED_USER.password,
      status: 'FORCE_CHANGE_PASSWORD',
      attributes: { name: 'Nora Named' },
      requiredAttributes: ['name'],
    },
  ],
};
// Sign-ins against the stand-in do the real SRP arithmetic, which a busy two-core machine makes slow.
const LONG = { timeout: 60_000 };
// A case's bound lies well beyond its waits, so that a wait that runs out fails as itself and the
// case's record (see signInRecord) shows what it waited for.
const CASE_MS = 120_000;
vi.setConfig({ testTimeout: CASE_MS });

let cloud: StandIn;
let shell: FakeShell;
let lines: string[];
let stored: Record<string, unknown>[];
let latest: GlobalState = {};
let record: SignInRecord;

beforeAll(async () => {
  cloud = await startStandIn();
});
afterAll(() => cloud?.stop());

function config(environment = 'production'): Configuration {
  return { apps: [], data_path: '/data', environment, credentials: { access_token: '', id_token: '', expiry_time: 0 }, authtimeout: 0 };
}

beforeEach(async () => {
  record = recordSignIn(cloud);
  toaster.remove();
  await cloud.admin('/__admin/reset', {});
  await cloud.admin('/__admin/seed', SIGNIN_SEED);
  localStorage.clear();
  stored = [];
  latest = {};
  shell = installFakeShell('main', cloud.pageSettings() as Record<string, unknown>);
  record.watchShell(shell);
  shell.on('update_config_credentials', (args) => {
    stored.push(args);
    return null;
  });
  shell.on('read_config', () => ({ ...config(), credentials: { access_token: 'stored', id_token: 'stored', expiry_time: 1 } }));
  // As the real HTTP scope does with the loopback address of Brontesk.
  shell.on('plugin:http|fetch', (args) => {
    throw `url not allowed on the configured scope: ${(args.clientConfig as { url: string }).url}`;
  });
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => {
      const line = v.map(String).join(' ');
      lines.push(`${m}: ${line}`);
      record.log(m, line);
    });
  }
});
afterEach(async () => {
  // The form as the case left it, before the page goes.
  record.stop();
  await endCase();
  localStorage.clear();
});

/** From now on the page reaches the user pool through a proxy of the test's own (see poolProxy). */
async function throughProxy(): Promise<PoolProxy> {
  const proxy = await startPoolProxy(cloud.httpPort);
  const settings = cloud.pageSettings();
  settings.cloudKeys!.production!.USERPOOL_ENDPOINT = proxy.endpoint;
  shell.internals.metadata.pageSettings = settings as Record<string, unknown>;
  return proxy;
}

/** A promise the test settles itself. */
function gate(): { promise: Promise<void>; open: () => void } {
  let open = () => {};
  const promise = new Promise<void>((r) => (open = r));
  return { promise, open };
}

/** The line the sign-out writes once the revocation it started in the background has ended. */
const revocationEnded = (l: string) => l.startsWith('debug: [cognito] signOut() ');

function StateProbe() {
  const { state } = useGlobalState();
  latest = state;
  return <output data-testid="location">{useLocation().pathname}</output>;
}

function mount(value: GlobalState = { config: config() }) {
  return render(
    <UiProvider attribute="class" defaultTheme="light">
      <MemoryRouter initialEntries={['/']}>
        <GlobalStateProvider value={value}>
          <Routes>
            <Route path="/" element={<Authentication />} />
            <Route path="dashboard/*" element={<div data-testid="dashboard" />} />
          </Routes>
          <StateProbe />
          <Toaster />
        </GlobalStateProvider>
      </MemoryRouter>
    </UiProvider>,
  );
}

const location = () => screen.getByTestId('location').textContent;
const input = (name: string) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const type = (name: string, value: string) => fireEvent.change(input(name), { target: { value } });
const submit = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));

/** The box's machine starts after the first render; give it a turn before and after. */
async function toggleRememberMe() {
  const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 50)));
  await settle();
  fireEvent.click(document.querySelector('input[type="checkbox"]')!);
  await settle();
}

async function signInByHand(email: string, password: string) {
  await waitFor(() => expect(input('email')).toBeTruthy());
  record.note(`types ${email} and the password`);
  type('email', email);
  type('password', password);
  record.note('clicks "Sign in"');
  submit('Sign in');
}

/** Signs in through the library as an earlier run of the page did, leaving the session stored. */
function storeSession(email: string, password: string): Promise<void> {
  return new Promise((ok, fail) =>
    authenticateUser({ onSuccess: () => ok(), onFailure: (m) => fail(new Error(m)) }, email, password, 'production'),
  );
}

/** A user-pool sign-in alone (no identity credentials): leaves the tokens in local storage. */
function storeUserPoolSession(email: string, password: string): Promise<void> {
  return new Promise((ok, fail) =>
    setCognitoUser(email, 'production').authenticateUser(new AuthenticationDetails({ Username: email, Password: password }), {
      onSuccess: () => ok(),
      onFailure: (err: Error) => fail(err),
    }),
  );
}

/** What the user-pool library keeps in local storage: the last user, and tokens by user. */
function storedSession(): Record<string, string | null> {
  const keys = Object.keys(localStorage).filter((k) => k.startsWith('CognitoIdentityServiceProvider'));
  return Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)]));
}

/** The refresh token stored for the last signed-in user. */
function storedRefreshToken(): string {
  const prefix = `CognitoIdentityServiceProvider.${String(cloud.info.clientId)}`;
  return localStorage.getItem(`${prefix}.${localStorage.getItem(`${prefix}.LastAuthUser`)}.refreshToken`) ?? '';
}

/**
 * A session stored by an earlier run, its tokens expired, so the automatic attempt renews them
 * (with `refused`, its refresh token revoked first): the page reaches the pool through a proxy
 * that holds every renewal until `renewal` opens.
 */
async function heldRenewalOfExpiredSession(refused: boolean) {
  await cloud.admin('/__admin/seed', { userPool: { tokenLifetimeSeconds: 0 } });
  await storeUserPoolSession(USER.email, USER.password);
  await cloud.admin('/__admin/seed', { userPool: { tokenLifetimeSeconds: 3600 } });
  if (refused) await cloud.userPool('RevokeToken', { Token: storedRefreshToken() });
  const proxy = await throughProxy();
  const renewal = gate();
  let renewals = 0;
  proxy.rules.set('InitiateAuth', (call) => {
    if (call.body.AuthFlow !== 'REFRESH_TOKEN_AUTH') return undefined;
    renewals += 1;
    return { hold: renewal.promise };
  });
  return { renewal, renewals: () => renewals };
}

function decode(jwt: string): Record<string, number> {
  return JSON.parse(atob(jwt.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')));
}

describe('sign-in by hand', () => {
  it('stores the tokens and the end of the period, fills the state and opens the dashboard', async () => {
    mount();
    await signInByHand(USER.email, USER.password);
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);

    expect(stored).toHaveLength(1);
    const [args] = stored as { accessToken: string; idToken: string; expiryTime: number; authtimeout: number }[];
    const access = decode(args.accessToken);
    expect(args.expiryTime).toBe(access.exp);
    expect(args.authtimeout).toBe(access.auth_time * 1000 + AUTH_TIMEOUT_MS);
    expect(decode(args.idToken).email).toBe(USER.email);
    expect(shell.callsOf('read_config')).toHaveLength(1);
    expect(latest.username).toBe(USER.email);
    expect(latest.cognitoUserSession?.getAccessToken().getJwtToken()).toBe(args.accessToken);
    expect(latest.credentials?.accessKeyId).toMatch(/\S/);
    expect(latest.config?.credentials?.access_token).toBe('stored');
    expect(lines).toContain(`info: [SignInForm] Success: Signin - username: ${USER.email}`);
  });

  it('remembers the address only with "Remember me", also when the sign-in then fails', async () => {
    localStorage.setItem('email', 'earlier@example.com');
    mount();
    await waitFor(() => expect(input('email').value).toBe('earlier@example.com'));
    type('email', USER.email);
    type('password', 'Wrong-Passw0rd!');
    await toggleRememberMe();
    submit('Sign in');
    // Written before the pool answers.
    await waitFor(() => expect(lines.some((l) => l.includes('[SignInForm] Signing in'))).toBe(true));
    expect(localStorage.getItem('email')).toBe(USER.email);
    expect(lines.some((l) => l.includes('Failed to sign in'))).toBe(false);
    await screen.findByText('Please check your credentials and try again.', {}, LONG);
    // Without the box ticked, a sign-in neither writes nor removes the address.
    type('email', 'other@example.com');
    await toggleRememberMe();
    submit('Sign in');
    await waitFor(() => expect(lines.filter((l) => l === 'error: [SignInForm] Failed to sign in')).toHaveLength(2), LONG);
    expect(localStorage.getItem('email')).toBe(USER.email);
  });

  it('draws the "Remember me" box with an outline, so the unticked box shows on the dark page', async () => {
    mount();
    await waitFor(() => expect(input('email')).toBeTruthy());
    const control = document.querySelector('.chakra-checkbox__control')!;
    const classes = [...control.classList].filter((c) => c.startsWith('css-'));
    let css = '';
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) if (classes.some((c) => rule.cssText.includes(`.${c}`))) css += rule.cssText;
    }
    // The box's own look sets no width of its own; without one the border is not drawn at all.
    expect(css).toMatch(/border-width: 2px/);
    expect(css).toMatch(/border-color: var\(--chakra-colors-color-palette-200\)/);
  });

  it.each([
    ['a wrong password', () => {}, USER.password.replace('!', '?'), 'production'],
    [
      'update_config_credentials failing after the pool accepted the password',
      () => shell.on('update_config_credentials', () => Promise.reject('Could not write the JSON file')),
      USER.password,
      'production',
    ],
    ['read_config failing after the store', () => shell.on('read_config', () => Promise.reject('Unable to read file')), USER.password, 'production'],
    ['an environment without cloud keys', () => {}, USER.password, 'staging'],
    [
      'a multi-factor challenge the page does not answer',
      () =>
        cloud.admin('/__admin/seed', {
          faults: [
            {
              target: 'AWSCognitoIdentityProviderService.RespondToAuthChallenge',
              status: 200,
              body: { ChallengeName: 'SMS_MFA', ChallengeParameters: { CODE_DELIVERY_DESTINATION: '+***0' }, Session: 's' },
            },
          ],
        }),
      USER.password,
      'production',
    ],
  ])('%s shows "Failed to sign in" and leaves the form usable', async (_case, arrange, password, environment) => {
    await arrange();
    mount({ config: config(environment) });
    await signInByHand(USER.email, password);
    await waitFor(() => expect(lines).toContain('error: [SignInForm] Failed to sign in'), LONG);
    await screen.findByText('Failed to sign in');
    expect(screen.getByRole('button', { name: 'Sign in' }).hasAttribute('disabled')).toBe(false);
    expect(location()).toBe('/');
    expect(latest.credentials).toBeUndefined();
  });

  it('sends nothing while a field is empty', async () => {
    mount();
    await waitFor(() => expect(input('email')).toBeTruthy());
    type('email', USER.email);
    submit('Sign in');
    await act(async () => {});
    expect(lines.some((l) => l.includes('Signing in'))).toBe(false);
  });
});

describe('an account that must set a new password', () => {
  it.each([
    ['nothing else required', NEW_USER],
    ['a required attribute the challenge hands back', NAMED_USER],
  ])('with %s: sets it and lands signed in', async (_case, account) => {
    mount();
    await signInByHand(account.email, account.password);
    await screen.findByText('Change Password', {}, LONG);
    expect(screen.getByText('New password required')).toBeTruthy();
    expect(latest.username).toBe(account.email);

    type('currentPassword', account.password);
    type('newPassword', 'Chosen-Passw0rd!');
    submit('Submit');
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    expect(lines).toContain('info: [ChangePasswordForm] New password challange completed');
    // Signed in like any sign-in: tokens stored, identity credentials and session in the state.
    expect(stored).toHaveLength(1);
    expect(latest.credentials?.accessKeyId).toMatch(/\S/);
    expect(latest.cognitoUserSession?.isValid()).toBe(true);
    expect(latest.username).toBe(account.email);
    // And the pool now takes the new password.
    await expect(storeSession(account.email, 'Chosen-Passw0rd!')).resolves.toBeUndefined();
  });

  it('the pool no longer asks for a new password: the current one signs in, as a sign-in by hand does', async () => {
    mount();
    await signInByHand(NEW_USER.email, NEW_USER.password);
    await screen.findByText('Change Password', {}, LONG);
    // The account was given its password elsewhere meanwhile; the current one is still the same.
    await cloud.admin('/__admin/seed', {
      users: SIGNIN_SEED.users.map((u) => (u.email === NEW_USER.email ? { email: u.email, password: u.password } : u)),
    });
    type('currentPassword', NEW_USER.password);
    type('newPassword', 'Chosen-Passw0rd!');
    submit('Submit');
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    expect(lines).toContain('info: [ChangePasswordForm] Successfully changed password, navigating to dashboard/applications');
    expect(lines.some((l) => l.includes('New password challange completed'))).toBe(false);
    const [args] = stored as { accessToken: string; authtimeout: number }[];
    expect(stored).toHaveLength(1);
    expect(args.authtimeout).toBe(decode(args.accessToken).auth_time * 1000 + AUTH_TIMEOUT_MS);
    expect(shell.callsOf('read_config')).toHaveLength(1);
    expect(latest.credentials?.accessKeyId).toMatch(/\S/);
    expect(latest.cognitoUserSession?.getAccessToken().getJwtToken()).toBe(args.accessToken);
    expect(latest.username).toBe(NEW_USER.email);
    expect(latest.config?.credentials?.access_token).toBe('stored');
    // The password was not changed.
    await expect(storeSession(NEW_USER.email, NEW_USER.password)).resolves.toBeUndefined();
  }, CASE_MS);

  it.each([
    ['SMS_MFA', { CODE_DELIVERY_DESTINATION: '+***0' }],
    ['SOFTWARE_TOKEN_MFA', {}],
    ['SELECT_MFA_TYPE', { MFAS_CAN_CHOOSE: '["SMS_MFA","SOFTWARE_TOKEN_MFA"]' }],
    ['MFA_SETUP', { MFAS_CAN_SETUP: '["SOFTWARE_TOKEN_MFA"]' }],
    ['CUSTOM_CHALLENGE', { question: 'colour' }],
    ['NEW_PASSWORD_REQUIRED', { userAttributes: '{}', requiredAttributes: '[]' }],
  ])('a further step %s after the new password ends as a failed sign-in, with the form usable', async (challenge, parameters) => {
    const proxy = await throughProxy();
    // The pool takes the new password, then asks for a step the page does not answer.
    proxy.rules.set('RespondToAuthChallenge', (call) =>
      call.body.ChallengeName === 'NEW_PASSWORD_REQUIRED'
        ? { reply: () => ({ status: 200, body: { ChallengeName: challenge, ChallengeParameters: parameters, Session: 'next-step' } }) }
        : undefined,
    );
    mount();
    await signInByHand(NEW_USER.email, NEW_USER.password);
    await screen.findByText('Change Password', {}, LONG);
    type('currentPassword', NEW_USER.password);
    type('newPassword', 'Chosen-Passw0rd!');
    submit('Submit');
    await waitFor(() => expect(lines).toContain('error: [ChangePasswordForm] Failed to sign in'), LONG);
    await screen.findByText('Please check your credentials and try again.');
    expect(screen.getByText('Failed to sign in')).toBeTruthy();
    expect(screen.queryByText('Failed to complete new password challange')).toBeNull();
    expect(lines.some((l) => l.includes('is not a function'))).toBe(false);
    expect(screen.getByRole('button', { name: 'Submit' }).hasAttribute('disabled')).toBe(false);
    expect(location()).toBe('/');
    expect(stored).toEqual([]);
    expect(latest.credentials).toBeUndefined();
    proxy.rules.clear();
    await expect(storeSession(NEW_USER.email, 'Chosen-Passw0rd!')).resolves.toBeUndefined();
  }, CASE_MS);

  it.each([
    ['a new password that breaks the rule', NEW_USER.password, 'Chosen-Passw0rd', null, null],
    ['a wrong current password', 'Wrong-Passw0rd1!', 'Chosen-Passw0rd!', null, 'Failed to change password'],
    // The pool requires an attribute that the account has no value for: the challenge fails.
    ['a required attribute without a value', NEW_USER.password, 'Chosen-Passw0rd!', ['name'], 'Failed to complete new password challange'],
  ])('%s: the password stays as it was', async (_case, current, next, required, alert) => {
    if (required) {
      await cloud.admin('/__admin/seed', {
        users: [{ email: NEW_USER.email, password: NEW_USER.password, status: 'FORCE_CHANGE_PASSWORD', requiredAttributes: required }],
      });
    }
    mount();
    await signInByHand(NEW_USER.email, NEW_USER.password);
    await screen.findByText('Change Password', {}, LONG);
    type('currentPassword', current);
    type('newPassword', next);
    submit('Submit');
    if (alert) {
      // The alert box and the toast.
      await waitFor(() => expect(screen.getAllByText(alert)).toHaveLength(2), LONG);
      expect(lines).toContain(`error: [ChangePasswordForm] ${alert}`);
      expect(screen.getByRole('button', { name: 'Submit' }).hasAttribute('disabled')).toBe(false);
    } else {
      await act(async () => {});
      expect(lines.some((l) => l.includes('Changing password'))).toBe(false);
    }
    expect(location()).toBe('/');
    expect(stored).toEqual([]);
  });
});

describe('automatic sign-in from the stored session', () => {
  it('inside the period: stores the tokens and opens the dashboard', async () => {
    await storeSession(USER.email, USER.password);
    mount();
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    expect(stored).toHaveLength(1);
    expect(latest.username).toBe(USER.email);
    expect(latest.isDevUser).toBe(false);
    expect(lines).toContain('info: [Authentication] Auto-login: Config file was updated with credentials');
    expect(lines.some((l) => /^info: \[Authentication\] Session expires in \d+ seconds$/.test(l))).toBe(true);
  });

  it.each([
    ['begun 600 hours ago', { authTimeShiftSeconds: -AUTH_TIMEOUT_MS / 1000 }],
    ['without auth_time', { omitAuthTime: true }],
  ])('a session %s stores nothing, shows "Session expired" and signs out', async (_case, pool) => {
    await cloud.admin('/__admin/seed', { userPool: pool });
    await storeSession(USER.email, USER.password);
    mount({ config: config(), preferences: { ui_adminmode: true } });
    await screen.findByText('Session expired', {}, LONG);
    await waitFor(() => expect(getCognitoUser('production')).toBeNull(), LONG);
    const expiresIn = lines.findIndex((l) => /^info: \[Authentication\] Session expires in (0|-\d+) seconds$/.test(l));
    expect(expiresIn).toBeGreaterThanOrEqual(0);
    expect(lines.indexOf('error: [Authentication] Session expired!')).toBeGreaterThan(expiresIn);
    expect(stored).toEqual([]);
    expect(location()).toBe('/');
    expect(latest.credentials).toBeUndefined();
    expect(latest.preferences).toEqual({ ui_adminmode: false });
  });

  it('a session past its period is signed out at once: the revocation holds nothing up', async () => {
    await cloud.admin('/__admin/seed', { userPool: { authTimeShiftSeconds: -AUTH_TIMEOUT_MS / 1000 } });
    await storeSession(USER.email, USER.password);
    const proxy = await throughProxy();
    const revoke = gate();
    proxy.rules.set('RevokeToken', () => ({ hold: revoke.promise }));
    mount();
    await screen.findByText('Session expired', {}, LONG);
    // While the service has not answered the revocation: the stored session is gone, and the page
    // has gone where it goes after a sign-out.
    await waitFor(() => expect(lines).toContain('info: [Authentication] Navigating to /'), LONG);
    expect(getCognitoUser('production')).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.startsWith('CognitoIdentityServiceProvider'))).toEqual([]);
    expect(proxy.answered).not.toContain('RevokeToken');
    revoke.open();
    await waitFor(() => expect(lines.some(revocationEnded)).toBe(true), LONG);
    // The refresh token was revoked all the same.
    await expect(cloud.admin<{ revokedSessions: number }>('/__admin/state')).resolves.toMatchObject({ revokedSessions: 1 });
  }, CASE_MS);

  it('a revocation that the service answers after a sign-in by hand leaves that sign-in alone', async () => {
    await cloud.admin('/__admin/seed', { userPool: { authTimeShiftSeconds: -AUTH_TIMEOUT_MS / 1000 } });
    await storeSession(USER.email, USER.password);
    await cloud.admin('/__admin/seed', { userPool: { authTimeShiftSeconds: 0 } });
    const proxy = await throughProxy();
    const revoke = gate();
    proxy.rules.set('RevokeToken', () => ({ hold: revoke.promise }));
    mount();
    await screen.findByText('Session expired', {}, LONG);
    await signInByHand(USER.email, USER.password);
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    revoke.open();
    await proxy.whenAnswered('RevokeToken');
    // Until the page has taken the answer in: its own line, or the late sign-out's navigation.
    await waitFor(() => expect(lines.some(revocationEnded) || location() !== '/dashboard/applications').toBe(true), LONG);
    await act(async () => {});
    expect(location()).toBe('/dashboard/applications');
    expect(getCognitoUser('production')).not.toBeNull();
    expect(latest.username).toBe(USER.email);
    expect(stored).toHaveLength(1);
    expect(stored[0].accessToken).toBe(latest.cognitoUserSession?.getAccessToken().getJwtToken());
  }, CASE_MS);

  it.each([
    ['the same user, whose stored refresh token the pool refuses', USER, true],
    ['another user, the stored session renewed', COLLEAGUE, false],
    ['the same user, the stored session renewed', USER, false],
  ])('a renewal of the stored session that ends after a sign-in by hand of %s leaves that sign-in stored', async (_case, next, refused) => {
    const { renewal, renewals } = await heldRenewalOfExpiredSession(refused);
    mount();
    await waitFor(() => expect(renewals()).toBe(1), LONG);
    await signInByHand(next.email, next.password);
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    const signedIn = storedSession();
    const page = latest.cognitoUserSession!;
    expect(Object.values(signedIn)).toContain(page.getAccessToken().getJwtToken());
    const pageRefreshToken = page.getRefreshToken().getToken();

    record.note('lets the renewal go on');
    renewal.open();
    // Until the attempt has ended: the library has stored what the pool answered before it
    // calls back, and a renewed session goes on to the identity pool, as the sign-in did.
    if (refused) await waitFor(() => expect(lines).toContain('error: [cognito] Failed to retrieve session'), LONG);
    else await waitFor(() => expect(lines.filter((l) => l.startsWith('info: [cognito] Success: Get credentials'))).toHaveLength(2), LONG);
    await act(async () => {});
    expect(storedSession()).toEqual(signedIn);
    expect(location()).toBe('/dashboard/applications');
    expect(latest.username).toBe(next.email);
    // The library retries a refused renewal for some seconds; all of that has ended by now.
    const renewalsSent = renewals();

    // The next start signs the same user in, with the page session's refresh token...
    cleanup();
    mount();
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    expect(latest.username).toBe(next.email);
    expect(latest.cognitoUserSession?.getRefreshToken().getToken()).toBe(pageRefreshToken);
    expect(renewals()).toBe(renewalsSent);
    // ...and its sign-out revokes that token, the one the started applications were given.
    await new Promise<void>((done) => signOut({ callback: done }, 'production'));
    await waitFor(() => expect(lines.some(revocationEnded)).toBe(true), LONG);
    expect(getCognitoUser('production')).toBeNull();
    expect(Object.values(storedSession())).not.toContain(pageRefreshToken);
    await expect(cloud.refreshAccepted(pageRefreshToken)).resolves.toBe(false);
  });

  it('a sign-in by hand on a later mounting of the page drops the attempt of an earlier one', async () => {
    // The page is mounted afresh while its attempt still renews the stored session (the error
    // boundary's Reload mounts the screens again), and the user signs in by hand on the new one.
    const { renewal, renewals } = await heldRenewalOfExpiredSession(false);
    let remount = () => {};
    function Mountings({ children }: { children: ReactNode }) {
      const [generation, setGeneration] = useState(0);
      remount = () => setGeneration((g) => g + 1);
      return <Fragment key={generation}>{children}</Fragment>;
    }
    render(
      <UiProvider attribute="class" defaultTheme="light">
        <MemoryRouter initialEntries={['/']}>
          <GlobalStateProvider value={{ config: config() }}>
            <Mountings>
              <Routes>
                <Route path="/" element={<Authentication />} />
                <Route path="dashboard/*" element={<div data-testid="dashboard" />} />
              </Routes>
            </Mountings>
            <StateProbe />
            <Toaster />
          </GlobalStateProvider>
        </MemoryRouter>
      </UiProvider>,
    );
    await waitFor(() => expect(renewals()).toBe(1), LONG);
    act(() => remount());
    await waitFor(() => expect(renewals()).toBe(2), LONG);
    await signInByHand(COLLEAGUE.email, COLLEAGUE.password);
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    const signedIn = storedSession();
    record.note('lets both renewals go on');
    renewal.open();
    // Both attempts go on to the identity pool, as the sign-in did, and each hands its result to
    // its page right after that line.
    await waitFor(() => expect(lines.filter((l) => l.startsWith('info: [cognito] Success: Get credentials'))).toHaveLength(3), LONG);
    await act(async () => {});
    expect(storedSession()).toEqual(signedIn);
    expect(lines.some((l) => l.includes('Success: Auto-login'))).toBe(false);
    expect(latest.username).toBe(COLLEAGUE.email);
  });

  it('waits for the configuration, and makes one attempt per mounting', async () => {
    mount({});
    await act(async () => {});
    expect(lines.some((l) => l.includes('retrieveUser()'))).toBe(false);
    expect(lines.some((l) => l.includes('Auto-login failed'))).toBe(false);
  });

  it('no stored session leaves the form and an absent preferences record as they are', async () => {
    mount();
    await waitFor(() => expect(lines).toContain('info: [Authentication] Auto-login failed - no valid credentials found'), LONG);
    expect(latest.preferences).toBeUndefined();
    expect(input('email')).toBeTruthy();
  });

  it('an attempt that answers after a sign-in by hand has started changes nothing', async () => {
    // A stored session past its period: the late attempt would sign out whoever is signed in.
    await cloud.admin('/__admin/seed', { userPool: { authTimeShiftSeconds: -AUTH_TIMEOUT_MS / 1000 } });
    await storeSession(USER.email, USER.password);
    await cloud.admin('/__admin/seed', { userPool: { authTimeShiftSeconds: 0 } });
    let setConfig: (c: Configuration) => void = () => {};
    function ConfigLater() {
      const { setState } = useGlobalState();
      setConfig = (c) => setState((s) => ({ ...s, config: c }));
      return null;
    }
    render(
      <UiProvider attribute="class" defaultTheme="light">
        <MemoryRouter initialEntries={['/']}>
          <GlobalStateProvider>
            <Routes>
              <Route path="/" element={<Authentication />} />
              <Route path="dashboard/*" element={<div data-testid="dashboard" />} />
            </Routes>
            <ConfigLater />
            <StateProbe />
            <Toaster />
          </GlobalStateProvider>
        </MemoryRouter>
      </UiProvider>,
    );
    await signInByHand(USER.email, USER.password);
    act(() => setConfig(config()));
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    await waitFor(() => expect(lines.some((l) => l.includes('Session is vaild') || l.includes('Failed to retrieve session'))).toBe(true), LONG);
    await act(async () => new Promise((r) => setTimeout(r, 500)));
    expect(screen.queryByText('Session expired')).toBeNull();
    expect(getCognitoUser('production')).not.toBeNull();
    expect(stored).toHaveLength(1);
  });
});

describe('forgotten password', () => {
  it('code request, a wrong code, the right code, then a sign-in with the new password', async () => {
    mount();
    await waitFor(() => expect(input('email')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password' }));
    await screen.findByText('Forgot Password');
    type('email', USER.email);
    submit('Next');
    await screen.findByText('Enter the code and your new password', {}, LONG);
    expect(screen.getByText('A verification code has been sent to your email.')).toBeTruthy();
    expect((screen.getByDisplayValue(USER.email) as HTMLInputElement).disabled).toBe(true);
    const { codes } = await cloud.admin<{ codes: Record<string, string> }>('/__admin/state');
    const code = codes[USER.email];
    expect(code).toMatch(/^\d+$/);

    type('code', code === '000000' ? '111111' : '000000');
    type('newPassword', 'Fresh-Passw0rd!');
    submit('Submit');
    await screen.findByText('Failed to update password', {}, LONG);
    expect(lines).toContain('error: [NewPasswordForm] Failed to update password');

    type('code', code);
    submit('Submit');
    await screen.findByText('Your password has been updated!', {}, LONG);
    await screen.findByRole('button', { name: 'Sign in' });
    await signInByHand(USER.email, 'Fresh-Passw0rd!');
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    expect(lines.join('\n')).not.toContain(code);
  });

  it('a refused code request shows the service message; Cancel goes back to the sign-in form', async () => {
    mount();
    await waitFor(() => expect(input('email')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password' }));
    type('email', 'nobody@example.com');
    submit('Next');
    await waitFor(() => expect(lines).toContain('error: [ForgotPasswordForm] Could not send verification code to email'), LONG);
    const detail = lines.find((l) => l.startsWith('debug: [ForgotPasswordForm] <ForgotPasswordForm> onSubmit() '))!;
    const message = detail.slice('debug: [ForgotPasswordForm] <ForgotPasswordForm> onSubmit() '.length);
    expect(message).toMatch(/\S/);
    expect(screen.getByText(message)).toBeTruthy();
    submit('Cancel');
    await screen.findByRole('button', { name: 'Sign in' });
    expect(lines).toContain('info: -------------> [UserAction] [ForgotPasswordForm] Cancel - Forgot password');
  });

  it('"Cancel" beside the code goes back to the sign-in form without a user-action line; a new request starts at the code request', async () => {
    mount();
    await waitFor(() => expect(input('email')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password' }));
    type('email', USER.email);
    submit('Next');
    await screen.findByText('Enter the code and your new password', {}, LONG);
    const before = lines.length;
    submit('Cancel');
    await screen.findByRole('button', { name: 'Sign in' });
    expect(lines.slice(before).filter((l) => l.includes('[UserAction]'))).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password' }));
    await screen.findByText('Forgot Password');
    expect(screen.getByRole('button', { name: 'Next' })).toBeTruthy();
  });
});

describe('the user-pool client', () => {
  const collect = (): [SignInCallbacks, Promise<string>] => {
    let done: (v: string) => void = () => {};
    const result = new Promise<string>((r) => (done = r));
    return [{ onSuccess: (_c, _s, name) => done(`success ${name}`), onFailure: (m) => done(`failure ${m}`) }, result];
  };

  it('retrieveUser without a stored user fails with its fixed text', async () => {
    const [callbacks, result] = collect();
    retrieveUser(callbacks, 'production');
    await expect(result).resolves.toBe('failure No cognito user could be found.');
  });

  it('sign-out removes the stored session even when the session cannot be renewed, and always calls back', async () => {
    await cloud.admin('/__admin/seed', { userPool: { tokenLifetimeSeconds: 0 } });
    await storeUserPoolSession(USER.email, USER.password);
    // Every renewal fails with a server error: the library cannot get the session to revoke, and,
    // unlike after a refusal as not authorised, it leaves its storage as it is.
    await cloud.admin('/__admin/seed', {
      faults: [{ target: 'AWSCognitoIdentityProviderService.InitiateAuth', times: -1, status: 500, type: 'InternalErrorException', message: 'Internal server error' }],
    });
    const called = await new Promise<boolean>((r) => signOut({ callback: () => r(true) }, 'production'));
    expect(called).toBe(true);
    expect(getCognitoUser('production')).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.startsWith('CognitoIdentityServiceProvider'))).toEqual([]);
    await expect(new Promise<boolean>((r) => signOut({ callback: () => r(true) }, 'production'))).resolves.toBe(true);
    // The library's own retries of the renewal end before the next case.
    await waitFor(() => expect(lines.some(revocationEnded)).toBe(true), LONG);
  });

  it.each([
    ['the first fetch refused, the refresh granted', 1, 'success test.user@example.com'],
    ['both refused', -1, 'failure Invalid login token.'],
  ])('identity credentials: %s', async (_case, times, outcome) => {
    const session = await new Promise<Parameters<SignInCallbacks['onSuccess']>[1]>((ok, fail) =>
      authenticateUser({ onSuccess: (_c, s) => ok(s), onFailure: (m) => fail(new Error(m)) }, USER.email, USER.password, 'production'),
    );
    await cloud.admin('/__admin/seed', {
      faults: [{ target: 'AWSCognitoIdentityService.GetCredentialsForIdentity', times, status: 400, type: 'NotAuthorizedException', message: 'Invalid login token.' }],
    });
    const [callbacks, result] = collect();
    setCredentials(callbacks, session, USER.email, 'production');
    await expect(result).resolves.toBe(outcome);
  });

  it('the "test" environment signs in against its own pool', async () => {
    const [callbacks, result] = collect();
    authenticateUser(callbacks, 'tester@example.com', 'Tester-Passw0rd!', 'test');
    await expect(result).resolves.toBe('success tester@example.com');
    const [other, refused] = collect();
    authenticateUser(other, 'tester@example.com', 'Tester-Passw0rd!', 'production');
    await expect(refused).resolves.toMatch(/^failure /);
  });

  it('no log line holds a token, a key or a password', async () => {
    mount();
    await signInByHand(USER.email, USER.password);
    await waitFor(() => expect(location()).toBe('/dashboard/applications'), LONG);
    const text = lines.join('\n');
    for (const secret of [...(await cloud.secrets()), USER.password]) expect(text).not.toContain(secret);
  });
});

describe('relativeDate', () => {
  // Also after a case that failed: no later case may run with the clock faked.
  afterEach(() => vi.useRealTimers());
  it.each([
    [0, { as_days: 0, as_hours: 0, as_mins: 0, as_secs: 0, as_ms: 0 }],
    [null, { as_days: 0, as_hours: 0, as_mins: 0, as_secs: 0, as_ms: 0 }],
    [1_000_000 + 90_061_500, { as_days: 1, as_hours: 25, as_mins: 1501, as_secs: 90061, as_ms: 90_061_500 }],
    [1_000_000 - 1, { as_days: -1, as_hours: -1, as_mins: -1, as_secs: -1, as_ms: -1 }],
    [1_000_000 + 999, { as_days: 0, as_hours: 0, as_mins: 0, as_secs: 0, as_ms: 999 }],
  ])('%s', (time, expected) => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] });
    expect(relativeDate(time)).toEqual(expected);
  });
});

describe('the password rule', () => {
  const rule = new RegExp(passwordValidation.value);
  it.each([
    ['Abcdef1.', true],
    ['Abcdef1-', false],
    ['abcdef1.', false],
    ['ABCDEF1.', false],
    ['Abcdefg.', false],
    ['Abcde1.', false],
    ['Ab1\\xxxx', true],
    ['Ab1 ?~<>|"', false],
    ["Ab1'xxxx", true],
    ['Äbcdef1.', false],
    ['Abcdef1[', true],
  ])('%s: %s', (password, ok) => {
    expect(rule.test(password)).toBe(ok);
  });
  it('carries its message', () => {
    expect(passwordValidation.message).toBe(
      'Password must be at least 8 characters, contain numbers, symbol characters, uppercase and lowercase letters',
    );
  });
});
