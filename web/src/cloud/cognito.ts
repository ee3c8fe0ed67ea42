import {
  AuthenticationDetails,
  CognitoRefreshToken,
  CognitoUser,
  CognitoUserPool,
  type CognitoUserAttribute,
  type ICognitoStorage,
  type CognitoUserSession,
} from 'amazon-cognito-identity-js';
import AWS from 'aws-sdk/global';
import { debug, error, info, trace } from '../shared/log';
import type { CloudKeys } from '../settings';
import { getEnvironmentKeys } from './keys';

trace('[cognito] Initializing...');

// The user pool (amazon-cognito-identity-js) and the identity pool (the AWS SDK's
// CognitoIdentityCredentials), both reached from the web view itself. Every function looks the
// keys of its environment up afresh; the module keeps no state. The libraries keep the last
// signed-in user and the tokens in local storage. Nothing here logs a token or a password.

export type IdentityCredentials = AWS.CognitoIdentityCredentials;

export interface SignInCallbacks {
  onSuccess: (credentials: IdentityCredentials, session: CognitoUserSession, username: string) => void;
  onFailure: (message: string) => void;
  /** Only sign-in with a password calls it; the challenge is completed on `user`. */
  newPasswordRequired?: (userAttributes: Record<string, string>, user: CognitoUser, requiredAttributes: string[]) => void;
}

export interface ForgotPasswordCallbacks {
  onSuccess: (delivery: unknown, user: CognitoUser) => void;
  onFailure: (message: string) => void;
}

export const NO_COGNITO_USER = 'No cognito user could be found.';
export const SESSION_NOT_VALID = 'The session is not valid';

/** The keys of `environment`; throws (no callback runs) when the environment has none. */
function keysOf(environment?: string): CloudKeys {
  const keys = getEnvironmentKeys(environment);
  if (!keys) throw new Error(`No cloud keys for the environment ${JSON.stringify(environment)}`);
  return keys;
}

const envName = (environment?: string) => environment ?? 'production';

/** The service's message, else the error as JSON. */
export function failureMessage(err: unknown): string {
  const message = (err as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message) return message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** The error for a Debug line: the SDK's code and message, else the stack, message or JSON. */
function errorDetail(err: unknown): string {
  const record = err as { code?: unknown; message?: unknown; stack?: unknown; name?: unknown } | null;
  if (record && typeof record === 'object') {
    if (typeof record.code === 'string' && (err as { retryable?: unknown }).retryable !== undefined) {
      return `AWSError(${record.code}): ${String(record.message)}`;
    }
    if (record.stack) return String(record.stack);
    if (record.message) return String(record.message);
  }
  return failureMessage(err);
}

export function getUserPool(environment?: string): CognitoUserPool {
  trace('[cognito] getUserPool()');
  const keys = keysOf(environment);
  return new CognitoUserPool({
    UserPoolId: keys.USERPOOL_ID,
    ClientId: keys.CLIENT_APP_ID,
    ...(keys.USERPOOL_ENDPOINT ? { endpoint: keys.USERPOOL_ENDPOINT } : {}),
  });
}

export function getCognitoUser(environment?: string): CognitoUser | null {
  trace('[cognito] getCognitoUser()');
  return getUserPool(environment).getCurrentUser();
}

export function setCognitoUser(username: string, environment?: string): CognitoUser {
  trace('[cognito] setCognitoUser()');
  return new CognitoUser({ Username: username, Pool: getUserPool(environment) });
}

/** The text of a sign-in step that the launcher does not answer. */
export const unsupportedStep = (challenge: string) => `The sign-in asks for a step the launcher does not support (${challenge})`;

/**
 * Handlers for the further steps a pool may ask for that the launcher does not answer
 * (multi-factor, custom): each ends in `failed`. Without a handler the library would throw
 * inside its reply, and the caller would hear of it as some other failure or not at all.
 */
export function unsupportedChallenges(failed: (err: Error) => void) {
  const unsupported = (challenge: string) => () => failed(new Error(unsupportedStep(challenge)));
  return {
    mfaRequired: unsupported('SMS_MFA'),
    totpRequired: unsupported('SOFTWARE_TOKEN_MFA'),
    selectMFAType: unsupported('SELECT_MFA_TYPE'),
    mfaSetup: unsupported('MFA_SETUP'),
    customChallenge: unsupported('CUSTOM_CHALLENGE'),
  };
}

export function authenticateUser(callbacks: SignInCallbacks, username: string, password: string, environment?: string): void {
  trace('[cognito] authenticateUser()');
  const details = new AuthenticationDetails({ Username: username, Password: password });
  const user = setCognitoUser(username, environment);
  const failed = (err: unknown) => {
    error(`[cognito] Failed to authenticate user - "${username}"`);
    debug(`[cognito] authenticateUser() ${errorDetail(err)}`);
    callbacks.onFailure(failureMessage(err));
  };
  user.authenticateUser(details, {
    onSuccess: (session) => {
      info(`[cognito] Success: Authenticated user - "${username}"`);
      setCredentials(callbacks, session, username, environment);
    },
    onFailure: failed,
    newPasswordRequired: (userAttributes: Record<string, string>, requiredAttributes: string[]) => {
      info(`[cognito] New password required for user - "${username}"`);
      // The pool refuses the attribute when it is sent back with the challenge's answer.
      delete userAttributes.email_verified;
      if (callbacks.newPasswordRequired) callbacks.newPasswordRequired(userAttributes, user, requiredAttributes ?? []);
      else failed(new Error('A new password is required'));
    },
    ...unsupportedChallenges(failed),
  });
}

export interface RetrieveCallbacks extends SignInCallbacks {
  /**
   * Asked once the stored session has been read (and renewed, when its tokens had expired):
   * whether what the library stored meanwhile, the renewed tokens or, for a refresh token that
   * the pool refused, the removal of the user, may go on into local storage. Absent: always.
   */
  keep?: () => boolean;
}

/**
 * Sign-in from the session the user-pool library keeps in local storage. The session is read,
 * and renewed when its tokens have expired, on a copy of local storage: the renewal can take
 * seconds (the library retries failed requests), and a sign-in by hand stored meanwhile must not
 * be overwritten with the older session's tokens or removed with it.
 */
export function retrieveUser(callbacks: RetrieveCallbacks, environment?: string): void {
  trace('[cognito] retrieveUser()');
  const current = getCognitoUser(environment);
  if (!current) {
    callbacks.onFailure(NO_COGNITO_USER);
    return;
  }
  const { user, storage } = userOnCopy(current, environment);
  user.getSession((err: Error | null, session: CognitoUserSession | null) => {
    if (callbacks.keep?.() ?? true) storage.applyToLocalStorage();
    if (err || !session) {
      error('[cognito] Failed to retrieve session');
      debug(`[cognito] retrieveUser() ${errorDetail(err)}`);
      callbacks.onFailure(failureMessage(err));
      return;
    }
    if (!session.isValid()) {
      error('[cognito] Session is not valid');
      callbacks.onFailure(SESSION_NOT_VALID);
      return;
    }
    info('[cognito] Session is vaild');
    user.getUserAttributes((attrErr?: Error, attributes?: CognitoUserAttribute[]) => {
      if (attrErr) {
        error('[cognito] Failed to retrieve user attributes');
        debug(`[cognito] retrieveUser() ${errorDetail(attrErr)}`);
        callbacks.onFailure(failureMessage(attrErr));
        return;
      }
      const email = attributes?.find((a) => a.getName() === 'email')?.getValue() ?? '';
      info(`[cognito] Success: User attributes retrieved - "${email}"`);
      setCredentials(callbacks, session, email, environment);
    });
  });
}

export function forgotPassword(callbacks: ForgotPasswordCallbacks, username: string, environment?: string): void {
  trace('[cognito] forgotPassword()');
  const user = setCognitoUser(username, environment);
  user.forgotPassword({
    onSuccess: (delivery: unknown) => {
      info(`[cognito] Success: Forgot password - "${username}"`);
      callbacks.onSuccess(delivery, user);
    },
    onFailure: (err: Error) => {
      error(`[cognito] Forgot password failed - "${username}"`);
      debug(`[cognito] forgotPassword() ${errorDetail(err)}`);
      callbacks.onFailure(failureMessage(err));
    },
  });
}

/** A user object's own storage: a copy of local storage, and what was changed in it since. */
interface StorageCopy extends ICognitoStorage {
  /** Makes the same changes in local storage. */
  applyToLocalStorage(): void;
}

/** A copy of local storage as it is now, for a user object whose writes must stay its own. */
function storageSnapshot(): StorageCopy {
  const items = new Map<string, string>();
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null) items.set(key, localStorage.getItem(key) ?? '');
  }
  // The value each changed key has now; null: removed.
  const changed = new Map<string, string | null>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      items.set(key, String(value));
      changed.set(key, String(value));
    },
    removeItem: (key) => {
      items.delete(key);
      changed.set(key, null);
    },
    clear: () => {
      for (const key of items.keys()) changed.set(key, null);
      items.clear();
    },
    applyToLocalStorage: () => {
      for (const [key, value] of changed) {
        if (value === null) localStorage.removeItem(key);
        else localStorage.setItem(key, value);
      }
    },
  };
}

/** A user object for the same user as `user` that reads and writes a copy of local storage. */
function userOnCopy(user: CognitoUser, environment?: string): { user: CognitoUser; storage: StorageCopy } {
  const storage = storageSnapshot();
  return { user: new CognitoUser({ Username: user.getUsername(), Pool: getUserPool(environment), Storage: storage }), storage };
}

/**
 * Signs the pool's current user out: the tokens in local storage are removed at once, so the next
 * start does not sign the user in again, and `callback` runs then, also when there was no user.
 * The revocation of the refresh token goes on in the background and holds nothing up: it works
 * on a copy of the stored session, so nothing it does when it ends (the library clears its
 * storage then) can touch a session that a new sign-in has stored meanwhile.
 */
export function signOut(options?: { callback?: () => void }, environment?: string): void {
  trace('[cognito] signOut()');
  const user = getCognitoUser(environment);
  if (!user) {
    options?.callback?.();
    return;
  }
  const revoking = userOnCopy(user, environment).user;
  user.signOut();
  revoking.signOut((err?: unknown) => {
    if (err) debug(`[cognito] signOut() ${errorDetail(err)}`);
    else debug('[cognito] signOut() tokens revoked');
  });
  options?.callback?.();
}

/**
 * Renews the session of `user`, the pool's current user, with the refresh token text. The library
 * stores what the pool answers before it calls back: the renewed tokens, or, for a refresh token
 * that the pool refuses, the removal of the user. The renewal runs on a copy of local storage, and
 * those changes go on into local storage only when `keep` still holds once the pool has answered:
 * a renewal that ends after a sign-out has begun changes nothing there, so it can neither put the
 * signed-out session back nor remove or overwrite what a sign-in stored meanwhile.
 */
export function renewSession(
  user: CognitoUser,
  refreshToken: string,
  keep: () => boolean,
  callback: (err: unknown, session: CognitoUserSession) => void,
  environment?: string,
): void {
  trace('[cognito] renewSession()');
  const { user: renewing, storage } = userOnCopy(user, environment);
  renewing.refreshSession(new CognitoRefreshToken({ RefreshToken: refreshToken }), (err: unknown, session: CognitoUserSession) => {
    if (keep()) storage.applyToLocalStorage();
    callback(err, session);
  });
}

export function getCognitoIdentityCredentials(session: CognitoUserSession, environment?: string): IdentityCredentials {
  trace('[cognito] getCognitoIdentityCredentials()');
  const keys = keysOf(environment);
  return new AWS.CognitoIdentityCredentials(
    {
      IdentityPoolId: keys.IDENTITYPOOL_ID,
      Logins: { [`cognito-idp.${keys.REGION}.amazonaws.com/${keys.USERPOOL_ID}`]: session.getIdToken().getJwtToken() },
    },
    { region: keys.REGION, ...(keys.IDENTITYPOOL_ENDPOINT ? { endpoint: keys.IDENTITYPOOL_ENDPOINT } : {}) },
  );
}

/** Temporary cloud credentials for the session, with one refresh after a failed fetch. */
export function setCredentials(
  callbacks: SignInCallbacks,
  session: CognitoUserSession,
  username: string,
  environment?: string,
): void {
  trace('[cognito] setCredentials()');
  const keys = keysOf(environment);
  const env = envName(environment);
  AWS.config.region = keys.REGION;
  const credentials = getCognitoIdentityCredentials(session, environment);
  AWS.config.credentials = credentials;
  credentials.get((err?: AWS.AWSError) => {
    if (!err) {
      info(`[cognito] Success: Get credentials - "${username}" - env: "${env}"`);
      callbacks.onSuccess(credentials, session, username);
      return;
    }
    error(`[cognito] Failed to get credentials - "${username}" - env: "${env}"`);
    debug(`[cognito] setCredentials() ${errorDetail(err)}`);
    credentials.refresh((refreshErr?: AWS.AWSError) => {
      if (!refreshErr) {
        info(`[cognito] Success: Credentials refreshed - "${username}" - env: "${env}`);
        callbacks.onSuccess(credentials, session, username);
        return;
      }
      error(`[cognito] Failed to refresh credentials - "${username}" - env: "${env}"`);
      debug(`[cognito] setCredentials() ${errorDetail(refreshErr)}`);
      callbacks.onFailure(failureMessage(refreshErr));
    });
  });
}
