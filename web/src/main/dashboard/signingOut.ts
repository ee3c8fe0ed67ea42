import { createContext, useContext, type RefObject } from 'react';

// The dashboard's sign-out flag, for the screens inside it: set once a sign-out has begun, after
// which nothing asked for earlier may act on the shared state any more.

const NEVER: RefObject<boolean> = { current: false };
const SigningOutContext = createContext<RefObject<boolean>>(NEVER);

export const SigningOutProvider = SigningOutContext.Provider;

export function useSigningOut(): RefObject<boolean> {
  return useContext(SigningOutContext);
}
