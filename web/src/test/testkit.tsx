// Test helpers for the dashboard's screens: real user-pool session objects made from unsigned
// tokens, identity credentials whose refresh the test answers, a signed-in shared state, the
// page's tree around a screen (router, shared state, toaster) with a probe on the shared state,
// and the page's log lines.
import { CognitoAccessToken, CognitoIdToken, CognitoRefreshToken, CognitoUserSession } from 'amazon-cognito-identity-js';
import type { CognitoIdentityCredentials } from 'aws-sdk';
import { act, fireEvent, render, screen } from '@testing-library/react';
// Works with fake timers too: it never waits for the DOM through a timer.
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { vi } from 'vitest';
import { Toaster } from '../shared/toaster';
import { UiProvider } from '../theme/UiProvider';
import { GlobalStateProvider, useGlobalState, type GlobalState } from '../main/GlobalState';

const b64url = (value: object) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');

function jwt(payload: object): string {
  return `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(payload)}.sig`;
}

export interface SessionOptions {
  sub?: string;
  /** Seconds since the epoch; absent: the token has no auth_time. */
  authTime?: number | null;
  /** Seconds since the epoch of the tokens' expiry. */
  exp: number;
  refreshToken?: string;
  tag?: string;
}

/** A session as the user-pool library hands it out (no clock drift). */
export function makeSession({ sub = 'sub-me', authTime, exp, refreshToken = 'refresh-1', tag = 'a' }: SessionOptions) {
  const iat = exp - 3600;
  const access: Record<string, unknown> = { sub, exp, iat, token_use: 'access', jti: `access-${tag}` };
  if (authTime !== null && authTime !== undefined) access.auth_time = authTime;
  return new CognitoUserSession({
    IdToken: new CognitoIdToken({ IdToken: jwt({ sub, exp, iat, token_use: 'id', email: 'test.user@example.com', jti: `id-${tag}` }) }),
    AccessToken: new CognitoAccessToken({ AccessToken: jwt(access) }),
    RefreshToken: new CognitoRefreshToken({ RefreshToken: refreshToken }),
    // The library takes it, its type declarations leave it out.
    ClockDrift: 0,
  } as ConstructorParameters<typeof CognitoUserSession>[0]);
}

export type FakeCredentials = CognitoIdentityCredentials & { refreshCalls: ((err?: unknown) => void)[] };

/** Identity credentials that expire at `expireTime`; each refresh waits for the test to answer. */
export function makeCredentials(expireTime: Date, name = 'creds'): FakeCredentials {
  const refreshCalls: ((err?: unknown) => void)[] = [];
  return {
    name,
    accessKeyId: `AKID-${name}`,
    secretAccessKey: 'secret',
    sessionToken: `token-${name}`,
    expireTime,
    refreshCalls,
    refresh(cb: (err?: unknown) => void) {
      refreshCalls.push(cb);
    },
  } as unknown as FakeCredentials;
}

/**
 * The shared state of a user (id token `sub`) signed in just now, with tokens and identity
 * credentials good for an hour and the "test" environment; `extra` adds to it or replaces parts.
 */
export function signedInState(extra: GlobalState = {}, sub = 'sub-me'): GlobalState {
  const now = Math.floor(Date.now() / 1000);
  return {
    config: { apps: [], data_path: '/data/Vellora', environment: 'test' },
    username: 'test.user@example.com',
    cognitoUserSession: makeSession({ sub, authTime: now, exp: now + 3600 }),
    credentials: makeCredentials(new Date(Date.now() + 3600000)),
    ...extra,
  };
}

/**
 * From now on the page's console output (all but Trace) lands in the returned list as
 * "level: text" lines, objects as JSON, instead of the test's output. For a beforeEach.
 */
export function captureLog(): string[] {
  const lines: string[] = [];
  for (const level of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => {
      if (level !== 'trace') lines.push(`${level}: ${values.map((v) => (typeof v === 'string' ? v : JSON.stringify(v))).join(' ')}`);
    });
  }
  return lines;
}

/** Lets the promises that a step started settle (mocked requests answer in a few turns). */
export const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

export const probe: { state: GlobalState } = { state: {} };

function StateProbe() {
  probe.state = useGlobalState().state;
  return null;
}

/** `screen` at `path` under the page's providers, with the sign-in page at "/". */
export function mountPage(screen: ReactNode, initial: GlobalState, path = '/dashboard/applications', route = '/dashboard/*') {
  return render(
    <UiProvider attribute="class" defaultTheme="light">
      <MemoryRouter initialEntries={[path]}>
        <GlobalStateProvider value={initial}>
          <StateProbe />
          <Routes>
            <Route path="/" element={<div data-testid="signin-page" />} />
            <Route path={route} element={screen} />
          </Routes>
          <Toaster />
        </GlobalStateProvider>
      </MemoryRouter>
    </UiProvider>,
  );
}

/** Opens a menu by its trigger and then picks the entry named `name` with the
 * keyboard (jsdom's pointer events carry no pointer type, which the menu's highlight needs). */
export async function chooseMenuItem(trigger: HTMLElement, name: RegExp | string) {
  await act(async () => {
    fireEvent.pointerDown(trigger, { button: 0, pointerType: 'mouse' });
    fireEvent.click(trigger);
  });
  const item = screen.getByRole('menuitem', { name });
  const menu = item.closest('[role=menu]') as HTMLElement;
  for (let i = 0; i < 10 && !item.hasAttribute('data-highlighted'); i++) {
    await act(async () => {
      fireEvent.keyDown(menu, { key: 'ArrowDown' });
    });
  }
  if (!item.hasAttribute('data-highlighted')) throw new Error(`menu entry ${String(name)} cannot be reached`);
  await act(async () => {
    fireEvent.keyDown(menu, { key: 'Enter' });
  });
}
