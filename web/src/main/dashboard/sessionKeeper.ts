import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import type { CognitoIdentityCredentials } from 'aws-sdk';
import type { RefObject } from 'react';
import { getCognitoIdentityCredentials, getCognitoUser, renewSession } from '../../cloud/cognito';
import { invoke } from '../../platform/core';
import { debug, error, info, warn } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import type { Configuration, GlobalState, GlobalStateUpdate } from '../GlobalState';
import { storedCredentials, writeCredentials } from '../auth/completeSignIn';
import { authTimeoutOf, relativeDate } from '../auth/relativeDate';

export const SESSION_CHECK_MS = 5000;

export const EXPIRE_SOON_TOAST = {
  id: 'session-expire-soon-toast',
  title: 'Your session is about to expire',
  description: 'Please login again to continue using our services',
  duration: 30000,
};

export const EXPIRED_TOAST = {
  id: 'session-expired-toast',
  title: 'Session expired',
  description: 'Please login again to continue using our services',
};

const QUIET_WHILE_VISIBLE = ['session-expired-toast', 'session-expire-soon-toast', 'user-logged-out-toast'];

export interface SessionKeeperDeps {
  /** The shared state of the latest render. */
  state: RefObject<GlobalState>;
  setState: GlobalStateUpdate;
  signingOut: RefObject<boolean>;
  handleLogout: () => void;
}

function detail(reason: unknown): string {
  if (reason && typeof reason === 'object' && 'message' in reason) return String((reason as { message: unknown }).message);
  return String(reason);
}

/** True once the cloud credentials' own expiry has passed. */
export function credentialsExpired(credentials: CognitoIdentityCredentials): boolean {
  const expireTime = credentials.expireTime as Date | null | undefined;
  return expireTime instanceof Date && expireTime.getTime() <= Date.now();
}

/**
 * New identity credentials for `session`. With `storeTokens` the session is a refreshed one: it
 * goes into the shared state with them, and its tokens into config.json (same `authtimeout`).
 * A completion that lands after the sign-out began is dropped, so it cannot put the session back.
 */
function renewCredentials(deps: SessionKeeperDeps, session: CognitoUserSession, environment: string | undefined, storeTokens: boolean) {
  const { setState, signingOut, handleLogout } = deps;
  const credentials = getCognitoIdentityCredentials(session, environment);
  credentials.refresh((reason?: unknown) => {
    if (signingOut.current) return;
    if (reason) {
      error('[Dashboard] Failed to refresh credentials');
      debug(`[Dashboard] ${detail(reason)}`);
      handleLogout();
      return;
    }
    setState((current) => (storeTokens ? { ...current, cognitoUserSession: session, credentials } : { ...current, credentials }));
    info('[Dashboard] Success: Credentials refreshed');
    debug(`[Dashboard] Credentials expire at ${String(credentials.expireTime)}`);
    if (!storeTokens) return;

    const stored = storedCredentials(session);
    const { authtimeout } = stored;
    writeCredentials(stored)
      .then(() => {
        info(`[Dashboard] Config updated, session expires at ${authtimeout} - (${new Date(authtimeout).toISOString()})`);
        return invoke<Configuration>('read_config');
      })
      .then((config) => {
        if (signingOut.current) return;
        info('[Dashboard] Config read');
        setState((current) => ({ ...current, config }));
      })
      .catch((reason: unknown) => {
        // The shared state already holds the new session; config.json keeps the old tokens.
        debug(`[Dashboard] Could not store the refreshed tokens: ${detail(reason)}`);
      });
  });
}

/**
 * Whether both halves of a sign-in are there; when one is missing, says which and signs out.
 * The dashboard asks this before every use of the session.
 */
export function hasSignedInSession(credentials: unknown, session: unknown, handleLogout: () => void): boolean {
  if (!credentials) {
    error('[Dashboard] Credentials does not exist');
    handleLogout();
    return false;
  }
  if (!session) {
    error('[Dashboard] Session does not exist');
    handleLogout();
    return false;
  }
  return true;
}

/** One check of the session; run every 5 seconds while the dashboard is shown. */
export function checkSession(deps: SessionKeeperDeps): void {
  const { signingOut, handleLogout } = deps;
  if (signingOut.current) return;
  const { credentials, cognitoUserSession: session, config } = deps.state.current;
  if (!hasSignedInSession(credentials, session, handleLogout) || !session || !credentials) return; // the rest narrows the types
  const environment = config?.environment;

  if (!session.isValid()) {
    info('[Dashboard] Refreshing session...');
    const refreshText = session.getRefreshToken().getToken();
    if (!refreshText) {
      error('[Dashboard] Session refresh_token does not exist');
      handleLogout();
      return;
    }
    const user = getCognitoUser(environment);
    if (!user) {
      // The pool forgot the user (a refused refresh does that): no later tick could refresh.
      error('[Dashboard] No current user in the user pool - the session cannot be refreshed');
      handleLogout();
      return;
    }
    // What the renewal brings is stored only while no sign-out has begun.
    const keep = () => !signingOut.current;
    renewSession(user, refreshText, keep, (reason: unknown, fresh: CognitoUserSession) => {
      if (!keep()) {
        if (!reason && fresh) debug('[Dashboard] The session was renewed after the sign-out began: dropped');
        return;
      }
      if (reason) {
        error('[Dashboard] Failed to refresh session');
        debug(`[Dashboard] ${detail(reason)}`);
        handleLogout();
        return;
      }
      info('[Dashboard] Success: Session refreshed');
      renewCredentials(deps, fresh, environment, true);
    });
  } else if (credentialsExpired(credentials)) {
    // The tokens are good but the cloud credentials have their own, shorter life.
    info('[Dashboard] Refreshing credentials...');
    renewCredentials(deps, session, environment, false);
  }

  const authtimeout = authTimeoutOf(session);
  const left = relativeDate(authtimeout);
  if (left.as_hours <= 48 && !QUIET_WHILE_VISIBLE.some((id) => toaster.isVisible(id))) {
    warn(
      `[Dashboard] Your session is about to expire. Please login again to continue using our services. Timeout in about: ${left.as_mins} min(s)`,
    );
    toaster.warning(EXPIRE_SOON_TOAST);
  }
  if (left.as_secs <= 10) {
    error(`[Dashboard] Session expired - timeout: ${left.as_secs} - authtimeout: ${String(new Date(authtimeout))}`);
    toaster.error(EXPIRED_TOAST);
    handleLogout();
  }
}
