import { Button, HStack } from '@chakra-ui/react';
import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { LuBox, LuPlay } from 'react-icons/lu';
import { plainFetch } from '../../cloud/fetch';
import { getEnvironmentKeys } from '../../cloud/keys';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { invoke } from '../../platform/core';
import { debug, error, info, trace, userAction, warn } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState, type Configuration, type GlobalState } from '../GlobalState';
import { AppName, UpdateState } from '../types';
import { useRemovals } from '../updates/installations';
import { BRONTESK_ORIGIN } from './bronteskApi';

trace('[LaunchButtons] <LaunchButtons>');

// Variants of our theme's button recipe; its generated types know only the kit's own.
const brandVariant = 'brand' as never;
const secondaryVariant = 'secondary' as never;

/** How long a button says "Starting..." after a click. */
export const STARTING_MS = 5000;

const TOKEN_OPTIONS = new Set(['--access-token', '--id-token', '--refresh-token']);

/** The list with the values of the three token options left out, for log lines. */
export function withoutTokens(args: readonly string[]): string[] {
  const shown: string[] = [];
  for (let i = 0; i < args.length; i++) {
    shown.push(args[i]);
    if (TOKEN_OPTIONS.has(args[i])) i++;
  }
  return shown;
}

/**
 * The command line Kestril and Lumivar are started with: the session's tokens as they are now,
 * the cloud keys of the configuration's environment, the user, the module cache folder and the
 * module's ids, each option followed by its value.
 */
export async function getCommandLineArgs(
  session: CognitoUserSession,
  username: string,
  config: Configuration,
  domain: DomainRecord,
  projectInfo: ProjectRecord,
): Promise<string[]> {
  trace('[LaunchButtons] <LaunchButtons> getCommandLineArgs()');
  const keys = getEnvironmentKeys(config.environment);
  if (!keys) throw new Error(`No cloud keys for the environment "${config.environment}"`);
  return [
    '--access-token',
    session.getAccessToken().getJwtToken(),
    '--id-token',
    session.getIdToken().getJwtToken(),
    '--refresh-token',
    session.getRefreshToken().getToken(),
    '--region',
    keys.REGION,
    '--user-pool-id',
    keys.USERPOOL_ID,
    '--identity-pool-id',
    keys.IDENTITYPOOL_ID,
    '--client-app-id',
    keys.CLIENT_APP_ID,
    '--username',
    username,
    '--base-url',
    keys.BASE_URL,
    '--cache-path',
    config.data_path,
    '--domain-id',
    domain.domainId,
    '--project-id',
    projectInfo.projectId,
  ];
}

/**
 * A button is enabled only for an installed application that is up to date, and not while it is
 * being removed (`removing`, the removals under way).
 */
export function isDisabled(
  appName: AppName,
  state: Pick<GlobalState, 'config' | 'appsUpdateStates'>,
  removing: ReadonlySet<AppName>,
): boolean {
  trace('[LaunchButtons] <LaunchButtons> isDisabled()');
  const installed = state.config?.apps.some((app) => app.name === appName) ?? false;
  return !installed || state.appsUpdateStates?.[appName] !== UpdateState.UpToDate || removing.has(appName);
}

/** Starts the installed executable of `appName`; a failure is logged and shown, never thrown. */
export async function launchProgram(config: Configuration | undefined, appName: AppName, args: string[] = []): Promise<void> {
  if (!config) {
    error('[LaunchButtons] launchProgram() Configuration does not exist');
    return;
  }
  const path = config.apps.find((app) => app.name === appName)?.path;
  debug(`[LaunchButtons] launchProgram() - appName: ${appName} - app_path: ${path} - args: ${withoutTokens(args).join(',')}`);
  try {
    // Without a path (not installed) the command refuses its arguments.
    await invoke('launch_program', { path, args });
    info(`[LaunchButtons] Started application - ${appName}`);
  } catch (reason) {
    debug(`[LaunchButtons] <LaunchButtons> launchProgram().invoke("launch_program").catch() Message: ${String(reason)}`);
    startFailed(appName, String(reason));
  }
}

function startFailed(appName: AppName, reason: string): void {
  error(`[LaunchButtons] Failed to start app - ${appName}`);
  toaster.error({ title: `Could not start ${appName}`, description: reason });
}

/**
 * How long the alive check waits for Brontesk's answer. A process that holds the port without
 * answering (a hung Brontesk) counts as no Brontesk, and Kestril is started all the same.
 */
export const BRONTESK_ALIVE_TIMEOUT_MS = 3000;

/** Resolves once Brontesk answers on its service, or once it has been asked to start. */
export async function ensureBronteskRunning(config: Configuration | undefined): Promise<void> {
  trace('[LaunchButtons] <LaunchButtons> ensureBronteskRunning()');
  try {
    const reply = await plainFetch<unknown>({
      method: 'GET',
      url: `${BRONTESK_ORIGIN}/`,
      logLabel: 'ensureRunningBrontesk()',
      timeout: BRONTESK_ALIVE_TIMEOUT_MS,
    });
    // Only a JSON body counts: an empty 2xx reply is not the service.
    if (reply === undefined) throw new Error('Brontesk answered without a body');
    info('[LaunchButtons] <LaunchButtons> ensureRunningBrontesk() Brontesk is running');
  } catch (reason) {
    debug(`[LaunchButtons] <LaunchButtons> ensureBronteskRunning() Error: ${String(reason)}`);
    info('[LaunchButtons] <LaunchButtons> ensureBronteskRunning() Brontesk not running, starting it...');
    // Not waited for: Kestril starts right after and finds the service once it listens.
    if (config) void launchProgram(config, AppName.Brontesk, ['start']);
  }
}

export interface LaunchButtonsProps {
  domain: DomainRecord;
  projectInfo: ProjectRecord;
}

export function LaunchButtons({ domain, projectInfo }: LaunchButtonsProps) {
  const { state } = useGlobalState();
  const { appsUpdateStates, cognitoUserSession, config, username, preferences } = state;
  // Absent until a list has been built: an application is never started without one.
  const [args, setArgs] = useState<string[]>();
  const [startingLumivar, setStartingLumivar] = useState(false);
  const [startingKestril, setStartingKestril] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const removing = useRemovals();

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  /** The flag goes back to false STARTING_MS from now, whatever the start did. */
  const endStartingLater = (setFlag: (value: boolean) => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setFlag(false);
    }, STARTING_MS);
    timers.current.add(timer);
  };

  const updateCommandArgs = useCallback(async (): Promise<string[] | undefined> => {
    trace('[LaunchButtons] <LaunchButtons> updateCommandArgs()');
    // A user without an e-mail address has the empty text as name; only an absent name is no user.
    if (!cognitoUserSession || username === undefined || !config) return undefined;
    try {
      const list = await getCommandLineArgs(cognitoUserSession, username, config, domain, projectInfo);
      setArgs(list);
      return list;
    } catch (reason) {
      warn(`[LaunchButtons] Could not build the command line: ${String(reason)}`);
      return undefined;
    }
  }, [cognitoUserSession, username, config, domain, projectInfo]);

  useEffect(() => {
    trace('[LaunchButtons] <LaunchButtons> useEffect [cognitoUserSession, username, config, domain, projectInfo] L98');
    void updateCommandArgs();
  }, [updateCommandArgs]);

  // "Start" and "Edit" differ only in the application they start and, for Kestril, in Brontesk
  // started first; their log lines name their own action.
  const updateArgsAndLaunch = async (appName: typeof AppName.Lumivar | typeof AppName.Kestril, setStarting: (value: boolean) => void) => {
    userAction(`[LaunchButtons] Starting ${appName} - dID(${domain.domainId}) pID(${projectInfo.projectId})`);
    if (!config) return;
    const action = `updateArgsAndLaunch${appName}()`;
    trace(`[LaunchButtons] <LaunchButtons> ${action}`);
    const list = (await updateCommandArgs()) ?? args;
    if (!list) {
      startFailed(appName, 'Its command line could not be built');
      return;
    }
    debug(`[LaunchButtons] ${action} Command Line Args: ${withoutTokens(list).join(' ')}`);
    setStarting(true);
    if (appName === AppName.Kestril) await ensureBronteskRunning(config);
    void launchProgram(config, appName, list);
    endStartingLater(setStarting);
  };
  const updateArgsAndLaunchLumivar = () => updateArgsAndLaunch(AppName.Lumivar, setStartingLumivar);
  const updateArgsAndLaunchKestril = () => updateArgsAndLaunch(AppName.Kestril, setStartingKestril);

  const button = (appName: AppName, variant: never, icon: ReactNode, label: string, starting: boolean, onClick: () => Promise<void>) => (
    <Button variant={variant} width="40" size="xs" disabled={isDisabled(appName, { config, appsUpdateStates }, removing)} onClick={() => void onClick()}>
      {icon}
      {starting ? 'Starting...' : label}
    </Button>
  );

  if (!config) return null;
  return (
    <HStack gap="4" data-testid="launch-buttons">
      {button(AppName.Lumivar, brandVariant, <LuPlay />, 'Start', startingLumivar, updateArgsAndLaunchLumivar)}
      {preferences?.ui_adminmode === true &&
        button(AppName.Kestril, secondaryVariant, <LuBox />, 'Edit', startingKestril, updateArgsAndLaunchKestril)}
    </HStack>
  );
}
