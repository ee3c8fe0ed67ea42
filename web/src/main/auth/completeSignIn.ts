import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import type { IdentityCredentials } from '../../cloud/cognito';
import { invoke } from '../../platform/core';
import type { Configuration, GlobalStateUpdate } from '../GlobalState';
import { authTimeoutOf } from './relativeDate';

export interface StoredCredentials {
  accessToken: string;
  idToken: string;
  /** The access token's expiry, seconds since the epoch. */
  expiryTime: number;
  /** The end of the sign-in period, milliseconds since the epoch. */
  authtimeout: number;
}

/** The arguments of update_config_credentials for `session`; the refresh token is not stored. */
export function storedCredentials(session: CognitoUserSession): StoredCredentials {
  const access = session.getAccessToken();
  return {
    accessToken: access.getJwtToken(),
    idToken: session.getIdToken().getJwtToken(),
    expiryTime: access.getExpiration(),
    authtimeout: authTimeoutOf(session),
  };
}

/** What the sign-out stores: no tokens, no expiry, no period. */
export const NO_CREDENTIALS: StoredCredentials = { accessToken: '', idToken: '', expiryTime: 0, authtimeout: 0 };

// The host runs every update_config_credentials as a task of its own, so two writes sent at once
// can land in either order: a refresh's tokens sent just before a sign-out could overwrite the
// sign-out's empty ones. The page therefore sends them one after another, in the order they were
// made, each once the one before it has replied (either way).
let unsettled = 0;
let lastWrite: Promise<unknown> = Promise.resolve();

/** Stores `credentials` with update_config_credentials after the writes made before it. */
export function writeCredentials(credentials: StoredCredentials): Promise<unknown> {
  const send = () => invoke('update_config_credentials', { ...credentials });
  // With nothing under way the write goes out at once.
  const write = unsettled === 0 ? send() : lastWrite.then(send);
  unsettled += 1;
  const settled = () => void (unsettled -= 1);
  lastWrite = write.then(settled, settled);
  return write;
}

export interface SignedIn {
  credentials: IdentityCredentials;
  session: CognitoUserSession;
  username: string;
}

/**
 * What every sign-in by hand ends with, whichever form it started from: the tokens and the end of
 * the period go to config.json, the configuration is read again, and the shared state gets it
 * with the identity credentials, the session and the user's name. Rejects with the command's
 * error text when either command fails; the state is then left as it was.
 */
export async function completeSignIn(signedIn: SignedIn, setState: GlobalStateUpdate): Promise<void> {
  await writeCredentials(storedCredentials(signedIn.session));
  const config = await invoke<Configuration>('read_config');
  setState((current) => ({
    ...current,
    config,
    credentials: signedIn.credentials,
    cognitoUserSession: signedIn.session,
    username: signedIn.username,
  }));
}
