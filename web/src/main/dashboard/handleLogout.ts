import { useCallback, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { getCognitoUser, signOut } from '../../cloud/cognito';
import { invoke } from '../../platform/core';
import { error, info } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { NO_CREDENTIALS, writeCredentials } from '../auth/completeSignIn';
import { useGlobalState, type Configuration, type GlobalState } from '../GlobalState';

export const LOGOUT_TOAST = {
  id: 'user-logged-out-toast',
  title: 'Authentication reset',
  description: 'You have been successfully logged out.',
};

export const LOGOUT_FAILED_TOAST = {
  id: 'user-logout-failed-toast',
  title: 'Stored sign-in could not be cleared',
  description: 'You are signed out, but the launcher could not remove your sign-in from its configuration file.',
};

/** The session fields cleared; the application maps and `hasUninstalled` stay. */
function withoutSession(current: GlobalState): GlobalState {
  return {
    ...current,
    cognitoUserSession: undefined,
    credentials: undefined,
    preferences: { ...current.preferences, ui_adminmode: false },
    username: undefined,
    isDevUser: false,
  };
}

/**
 * The one sign-out of the main page. It always runs to its end: when the stored tokens cannot be
 * cleared the user is still signed out of the pool and back on the sign-in page, and told so.
 */
export function useHandleLogout(signingOut: RefObject<boolean>, onStart: () => void): () => void {
  const { state, setState } = useGlobalState();
  const navigate = useNavigate();
  const environment = state.config?.environment;

  return useCallback(() => {
    signingOut.current = true;
    onStart();

    const finish = (cleared: boolean) => {
      const done = () => {
        info('[Dashboard] <----- Signout - navigate to /');
        navigate('/');
        if (cleared) toaster.success(LOGOUT_TOAST);
        else toaster.error(LOGOUT_FAILED_TOAST);
      };
      let hasUser = false;
      try {
        hasUser = getCognitoUser(environment) !== null;
      } catch {
        hasUser = false;
      }
      // Without a current user the pool has nothing to sign out and never calls back (after a
      // refused refresh, for one): the page goes back to the sign-in page all the same.
      if (hasUser) signOut({ callback: done }, environment);
      else done();
    };

    const detail = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));
    // Sent after any write still under way (a refresh's tokens), so the empty tokens land last.
    writeCredentials(NO_CREDENTIALS).then(
      () =>
        invoke<Configuration>('read_config').then(
          (config) => {
            setState((current) => ({ ...withoutSession(current), config }));
            finish(true);
          },
          (reason: unknown) => {
            // The tokens are gone from config.json; only the page's copy of it stays as it was.
            error(`[Dashboard] Could not read the configuration after the sign-out: ${detail(reason)}`);
            setState(withoutSession);
            finish(true);
          },
        ),
      (reason: unknown) => {
        error(`[Dashboard] Could not clear the stored sign-in: ${detail(reason)}`);
        setState(withoutSession);
        finish(false);
      },
    );
  }, [environment, navigate, onStart, setState, signingOut]);
}
