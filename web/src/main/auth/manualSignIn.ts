import { createContext, useContext } from 'react';

// The automatic sign-in may answer after the user has started to sign in by hand. Its results
// are then dropped: a late "session over" would otherwise sign out the session just opened.

export interface ManualSignIn {
  /** Called by a form when the user starts a sign-in by hand. */
  started(): void;
}

export const ManualSignInContext = createContext<ManualSignIn>({ started() {} });

export function useManualSignIn(): ManualSignIn {
  return useContext(ManualSignInContext);
}
