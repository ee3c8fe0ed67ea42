import { Box, Button, Card, HStack, Heading, Progress, Spinner, Text } from '@chakra-ui/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { LuCircleCheck } from 'react-icons/lu';
import { invoke } from '../../platform/core';
import { listen } from '../../platform/event';
import { debug, error, info, trace, userAction, warn } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState, type Configuration, type GlobalState } from '../GlobalState';
import { UpdateState, type AppName } from '../types';
import { AppMenu } from './AppMenu';
import { installations, useRemovals } from './installations';

trace('[AppCard] <AppCard>');

// A variant of our theme's button recipe; its generated types know only the kit's own.
const brandVariant = 'brand' as never;

const DISPLAY_NAMES: Record<AppName, string> = {
  Kestril: 'Scene Kestril',
  Brontesk: '3D Brontesk',
  Lumivar: 'VR Lumivar',
};

export function displayName(name: AppName): string {
  trace('[AppCard] <AppCard> displayName()');
  return DISPLAY_NAMES[name];
}

function withUpdateState(current: GlobalState, name: AppName, value: UpdateState): GlobalState {
  return { ...current, appsUpdateStates: { ...current.appsUpdateStates, [name]: value } };
}

export interface AppCardProps {
  name: AppName;
  appDescription: string;
}

export function AppCard({ name, appDescription }: AppCardProps) {
  const { state, setState } = useGlobalState();
  const updateState = state.appsUpdateStates?.[name];
  const updateInfo = state.appsUpdateInfo?.[name];
  const hasUninstalled = state.hasUninstalled === true;
  const appInfo = state.config?.apps.find((app) => app.name === name);
  const installedVersion = appInfo?.version;
  const isInstalled = appInfo !== undefined;
  const removing = useRemovals().has(name);
  // A card shown again while its installation runs picks up where that installation is.
  const [progress, setProgress] = useState(() => installations.progressOf(name) ?? 0);
  const progressRef = useRef(progress);
  progressRef.current = progress;

  const installApp = useCallback(async () => {
    trace('[AppCard] <AppCard> useCallback [appInfo?.version, name, setState, updateInfo] L58');
    userAction(`[AppCard] Installing application - ${name}`);
    if (!updateInfo) return;
    // One installation per application at a time: a second would share its archive file.
    if (!installations.begin(name, progressRef.current)) return;
    setState((current) => withUpdateState(current, name, UpdateState.Updating));
    try {
      await invoke('install_app', {
        url: updateInfo.url,
        appName: name,
        newVersion: updateInfo.version,
        ...(installedVersion !== undefined ? { currentVersion: installedVersion } : {}),
      });
    } catch (reason) {
      installations.end(name, 'failed');
      error(`[AppCard] Failed to install application - ${name}`);
      debug(`[AppCard] <AppCard> invoke("install_app").catch() Message: ${String(reason)}`);
      toaster.error({ title: `Failed to install ${name}`, description: String(reason) });
      // Offer the installation again by hand; the automatic rule leaves it alone until the page
      // is shown anew, so a failing download does not start over and over.
      setState((current) => withUpdateState(current, name, UpdateState.UpdateAvailable));
      return;
    }
    info(`[AppCard] Success: Installed application - ${name}`);
    // The card leaves "Installing" together with the configuration that holds the new version:
    // up to date before that, it would show "Install" and "Not Installed" for a moment. The
    // installation counts as running until then too: a page shown again meanwhile would compare
    // the offer with the old configuration and install the application a second time.
    invoke<Configuration>('read_config').then(
      (config) => {
        installations.end(name, 'installed');
        setState((current) => ({ ...withUpdateState(current, name, UpdateState.UpToDate), config }));
      },
      (reason: unknown) => {
        installations.end(name, 'installed');
        error(`[AppCard] Could not read the configuration after installing ${name}: ${String(reason)}`);
        setState((current) => withUpdateState(current, name, UpdateState.UpToDate));
      },
    );
    info('[AppCard] Config read');
  }, [installedVersion, name, setState, updateInfo]);

  /** uninstall_app, and what the card shows after it; settles once the card shows it. */
  const removeApp = useCallback(
    async (done: () => void) => {
      try {
        await invoke('uninstall_app', { appName: name });
      } catch (reason) {
        error(`[AppCard] Failed to uninstall application - ${name}`);
        debug(`[AppCard] <AppCard> invoke("uninstall_app").catch() Message: ${String(reason)}`);
        toaster.error({ title: `Failed to uninstall ${name}`, description: String(reason) });
        // The removal may have stopped half way (a running application holds its files): the
        // card says what the configuration now holds.
        try {
          const config = await invoke<Configuration>('read_config');
          const stillThere = config.apps.some((app) => app.name === name);
          setState((current) => ({
            ...withUpdateState(current, name, stillThere ? UpdateState.UpToDate : UpdateState.UpdateAvailable),
            config,
            // Gone from the configuration is gone for the user too: not installed again by itself.
            hasUninstalled: stillThere ? current.hasUninstalled : true,
          }));
        } catch (readFailure) {
          error(`[AppCard] Could not read the configuration after uninstalling ${name}: ${String(readFailure)}`);
        }
        return;
      }
      info(`[AppCard] Success: Uninstalled application - ${name}`);
      const read = invoke<Configuration>('read_config').then(
        (config) => setState((current) => ({ ...current, config })),
        (reason: unknown) => error(`[AppCard] Could not read the configuration after uninstalling ${name}: ${String(reason)}`),
      );
      info('[AppCard] Config read');
      setState((current) => ({ ...withUpdateState(current, name, UpdateState.UpdateAvailable), hasUninstalled: true }));
      done();
      // Until the configuration without the application is in, the card would offer "Update".
      await read;
    },
    [name, setState],
  );

  const uninstallApp = useCallback(
    async (done: () => void) => {
      trace('[AppCard] <AppCard> uninstallApp()');
      info(`[AppCard] Uninstalling application - ${name}`);
      if (!isInstalled) return;
      // One removal of an application at a time, marked until the card shows what it left: a
      // second would find the folders the first has removed and fail, for a removal that succeeds.
      if (!installations.beginRemoval(name)) return;
      await removeApp(done).finally(() => installations.endRemoval(name));
    },
    [isInstalled, name, removeApp],
  );

  useEffect(() => {
    trace('[AppCard] <AppCard> useEffect [hasUninstalled, installApp, updateState] L135');
    if (updateState === UpdateState.UpdateAvailable && !hasUninstalled && installations.mayInstallAutomatically(name)) {
      void installApp();
    }
  }, [hasUninstalled, installApp, updateState, name]);

  useEffect(() => {
    trace('[AppCard] <AppCard> useEffect [name, updateState] L143');
    if (updateState !== UpdateState.Updating) return;
    let gone = false;
    let unlisten: (() => Promise<void>) | undefined;
    listen<{ value?: unknown }>(`${name}-progress-event`, (event) => {
      const value = event.payload?.value;
      if (typeof value !== 'number') return;
      installations.noteProgress(name, value);
      setProgress(value);
    }).then(
      (stop) => {
        if (gone) void stop().catch(() => {});
        else unlisten = stop;
      },
      (reason: unknown) => warn(`[AppCard] Could not listen to the progress of ${name}: ${String(reason)}`),
    );
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [name, updateState]);

  const testId = `app-card-${name}`;
  if (!updateState) return <Card.Root minW="320px" data-testid={testId} />;

  const showsVersion = updateState !== UpdateState.Updating && !!installedVersion;
  const installing = progress >= 100;

  let footer;
  if (removing) {
    footer = (
      <HStack gap="2" color="gray.600">
        <Spinner size="sm" />
        <Text>Uninstalling...</Text>
      </HStack>
    );
  } else if (updateState === UpdateState.Updating) {
    footer = (
      <Progress.Root value={progress} max={100} width="full" striped={installing} animated={installing} colorPalette="brand">
        <Progress.Track>
          <Progress.Range />
        </Progress.Track>
        <Progress.Label mt="2" data-testid="app-progress">
          {installing ? 'Installing' : `Downloading ${progress}%`}
        </Progress.Label>
      </Progress.Root>
    );
  } else if (updateState === UpdateState.UpdateAvailable || !isInstalled) {
    // "Installed" only for what the configuration holds: a failed lookup must not claim it.
    footer = (
      <Button variant={brandVariant} size="sm" disabled={!updateInfo} onClick={() => void installApp()}>
        {isInstalled ? 'Update' : 'Install'}
      </Button>
    );
  } else {
    footer = (
      <HStack gap="2" color="green.600">
        <LuCircleCheck />
        <Text>Installed</Text>
      </HStack>
    );
  }

  return (
    <Card.Root minW="320px" data-testid={testId} data-state={updateState}>
      <Card.Header>
        <HStack justify="space-between" align="flex-start">
          <Box>
            <Heading size="md">{displayName(name)}</Heading>
            <Text fontSize="sm" color="gray.500" data-testid="app-version">
              Version {showsVersion ? installedVersion : 'Not Installed'}
            </Text>
          </Box>
          {isInstalled && updateState === UpdateState.UpToDate && !removing && (
            <AppMenu isDisabled={false} uninstallApp={(done) => void uninstallApp(done)} />
          )}
        </HStack>
      </Card.Header>
      <Card.Body>
        <Text>{appDescription}</Text>
      </Card.Body>
      <Card.Footer data-testid="app-footer">{footer}</Card.Footer>
    </Card.Root>
  );
}
