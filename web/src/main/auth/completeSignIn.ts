import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import type { IdentityCredentials } from '../../cloud/cognito';
import { invoke } from '../../platform/core';
import type { Configuration, GlobalStateUpdate } from '../GlobalState';
import { authTimeoutOf } from './relativeDate';

/** The arguments of update_config_credentials for `session`; the refresh token is not stored. */
export function storedCredentials(session: CognitoUserSession) {
  const access = session.getAccessToken();
  return {
    accessToken: access.getJwtToken(),
    idToken: session.getIdToken().getJwtToken(),
    expiryTime: access.getExpiration(),
    authtimeout: authTimeoutOf(session),
  };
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
  await invoke('update_config_credentials', storedCredentials(signedIn.session));
  const config = await invoke<Configuration>('read_config');
  setState((current) => ({
    ...current,
    config,
    credentials: signedIn.credentials,
    cognitoUserSession: signedIn.session,
    username: signedIn.username,
  }));
}
