import type { CognitoUserSession } from 'amazon-cognito-identity-js';

/** The signed-in user's subject: the id token's `sub` claim, which owner fields hold. */
export function idTokenSub(session: CognitoUserSession | undefined): string | undefined {
  const sub = session?.getIdToken().decodePayload().sub;
  return typeof sub === 'string' ? sub : undefined;
}
