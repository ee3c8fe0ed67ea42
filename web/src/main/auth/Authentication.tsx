import { Box, Flex, Image, Stack } from '@chakra-ui/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { retrieveUser, signOut } from '../../cloud/cognito';
import { invoke } from '../../platform/core';
import { debug, error, info, trace } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState, type Configuration, type GlobalState } from '../GlobalState';
import { shutdownBrontesk } from '../launch/bronteskApi';
import { logoWhite } from '../Titlebar';
import { storedCredentials, writeCredentials } from './completeSignIn';
import { ForgotPassword } from './ForgotPassword';
import { ManualSignInContext } from './manualSignIn';
import { passwordValidation } from './passwordValidation';
import { authTimeoutOf, relativeDate } from './relativeDate';
import { SignIn } from './SignIn';

trace('[Authentication] <Authentication>');

export const SIGN_IN_BACKGROUND = '/sign_in_background.jpg';

/** Admin Mode goes off, but only a preferences record that exists is touched. */
const adminModeOff = (s: GlobalState): GlobalState =>
  s.preferences ? { ...s, preferences: { ...s.preferences, ui_adminmode: false } } : s;

// Sign-ins by hand begun in the page's life, on any mounting of the sign-in page. A mounting's
// attempt is dropped once one begins after the mounting: on it, or on a later one, as the error
// boundary's Reload makes while the first attempt may still be renewing the stored session.
let manualSignIns = 0;

export function Authentication() {
  const { state, setState } = useGlobalState();
  const navigate = useNavigate();
  const [showForgotPassword, setShowForgotPassword] = useState(false);
  const attempted = useRef(false);
  const manualSignInsAtMount = useRef(manualSignIns);
  const manual = useMemo(() => ({ started: () => void (manualSignIns += 1) }), []);

  info('[Authentication] Component mounted');

  useEffect(() => {
    trace('[Authentication] <Authentication> useEffect [] shutdownBrontesk()');
    void shutdownBrontesk();
  }, []);

  const autoSignIn = useCallback(
    (environment: string) => {
      trace('[Authentication] <Authentication> autoSignIn()');
      // Every effect of the attempt first asks whether the user has started to sign in by hand
      // meanwhile; from then on the attempt does nothing more. That holds for local storage too:
      // tokens the attempt renews after that, or the removal of a session whose renewal the pool
      // refuses, would replace the session the user is signing in with (the next start would
      // sign in another user, and the sign-out would revoke a refresh token that is not the
      // page's). A sign-out can only begin on the dashboard, after a sign-in.
      const dropped = () => manualSignIns !== manualSignInsAtMount.current;
      const expired = () => {
        if (dropped()) return;
        error('[Authentication] Session expired!');
        toaster.error({ title: 'Session expired', description: 'Please sign in again' });
        if (dropped()) return;
        // The stored session goes at once; the revocation behind it holds nothing up.
        signOut(
          {
            callback: () => {
              if (dropped()) return;
              info('[Authentication] Navigating to /');
              navigate('/');
            },
          },
          environment,
        );
      };
      try {
        retrieveUser(
          {
            keep: () => !dropped(),
            onSuccess: (credentials, session, username) => {
              if (dropped()) return;
              info(`[Authentication] Success: Auto-login - username: ${username}`);
              const authtimeout = authTimeoutOf(session);
              debug(`[Authentication] authtimeout: ${authtimeout} (${new Date(authtimeout).toISOString()})`);
              const expiresIn = () => {
                const seconds = relativeDate(authtimeout).as_secs;
                info(`[Authentication] Session expires in ${seconds} seconds`);
                return seconds;
              };
              // A session past its period is not stored: it is signed out instead.
              if (relativeDate(authtimeout).as_secs <= 0) {
                setState((s) => adminModeOff({ ...s, isDevUser: false }));
                expiresIn();
                expired();
                return;
              }
              writeCredentials(storedCredentials(session))
                .then(() => {
                  info('[Authentication] Auto-login: Config file was updated with credentials');
                  return invoke<Configuration>('read_config');
                })
                .then((config) => {
                  if (dropped()) return;
                  setState((s) =>
                    adminModeOff({ ...s, config, credentials, cognitoUserSession: session, username, isDevUser: false }),
                  );
                  expiresIn();
                  setTimeout(() => {
                    if (dropped()) return;
                    info('[Authentication] Navigating to /dashboard/applications');
                    navigate('/dashboard/applications');
                  }, 300);
                })
                .catch((reason: unknown) => {
                  // The sign-in form stays usable.
                  debug(`[Authentication] <Authentication> autoSignIn() ${String(reason)}`);
                });
            },
            onFailure: () => {
              if (dropped()) return;
              info('[Authentication] Auto-login failed - no valid credentials found');
              setState(adminModeOff);
            },
          },
          environment,
        );
      } catch (err) {
        // No keys for this environment: nothing to try; the form stays as it is.
        debug(`[Authentication] <Authentication> autoSignIn() ${err instanceof Error ? err.message : String(err)}`);
      }
    },
    [navigate, setState],
  );

  const environment = state.config?.environment;
  useEffect(() => {
    if (environment === undefined || attempted.current) return;
    attempted.current = true;
    autoSignIn(environment);
  }, [state.config, environment, autoSignIn]);

  return (
    <ManualSignInContext.Provider value={manual}>
      <Box
        id="background-image"
        position="fixed"
        top="0"
        left="0"
        w="100vw"
        h="100vh"
        bgImage={`url(${SIGN_IN_BACKGROUND})`}
        bgSize="cover"
        backgroundPosition="center"
        bgRepeat="no-repeat"
      />
      <Flex position="relative" direction="column" align="flex-start" justify="center" minH="calc(100vh - 72px)">
        <Stack mx="32" my="12">
          {showForgotPassword ? (
            <ForgotPassword setShowForgotPassword={setShowForgotPassword} passwordValidation={passwordValidation} />
          ) : (
            <SignIn setShowForgotPassword={setShowForgotPassword} passwordValidation={passwordValidation} />
          )}
        </Stack>
      </Flex>
      <Image src={logoWhite} alt="logo" h="48px" opacity={0.9} position="fixed" bottom="8" right="10" zIndex={1000} />
    </ManualSignInContext.Provider>
  );
}
