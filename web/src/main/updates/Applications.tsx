import { Heading, SimpleGrid, Stack, Text } from '@chakra-ui/react';
import { useEffect, useState } from 'react';
import { getUpdateInfo, isNewerVersion } from '../../cloud/updaterApi';
import { getName, getVersion } from '../../platform/app';
import { invoke } from '../../platform/core';
import { error, trace } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { useSigningOut } from '../dashboard/signingOut';
import { APP_NAMES, AppName, UpdateState } from '../types';
import { AppCard } from './AppCard';
import { installations } from './installations';

trace('[Applications] <Applications>');

const DESCRIPTIONS: Record<AppName, string> = {
  Kestril: 'The platform where you convert your 3D models, build scenes, and create scenarios',
  Brontesk: 'Used by Scene Kestril to efficiently parse and optimize your 3D files',
  Lumivar: 'Play your scenarios in VR',
};

const CARD_ORDER: readonly AppName[] = [AppName.Kestril, AppName.Brontesk, AppName.Lumivar];

interface LauncherIdentity {
  name: string;
  version: string;
}

// The launcher's name and version do not change while it runs: asked once, on first use.
let identity: Promise<LauncherIdentity> | undefined;
function launcherIdentity(): Promise<LauncherIdentity> {
  identity ??= Promise.all([getName().catch(() => ''), getVersion().catch(() => '2.0.0')]).then(([name, version]) => ({
    name,
    version,
  }));
  return identity;
}

export function Applications() {
  const { state, setState } = useGlobalState();
  const signingOut = useSigningOut();
  const config = state.config;
  const [who, setWho] = useState<LauncherIdentity>();
  const [build, setBuild] = useState<string>();

  useEffect(() => {
    let live = true;
    void launcherIdentity().then((value) => live && setWho(value));
    invoke<string>('gitversion').then(
      (text) => live && setBuild(String(text)),
      () => {
        // The version stands in for the build text.
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    trace('[Applications] <Applications> useEffect [setState] L25');
    installations.newShowing();
    // An installation that still runs from an earlier showing keeps its card in UPDATING, so
    // the automatic rule cannot start a second one of the same application.
    setState((current) => ({
      ...current,
      appsUpdateStates: Object.fromEntries(
        APP_NAMES.map((name) => [name, installations.isRunning(name) ? UpdateState.Updating : UpdateState.UpToDate]),
      ),
    }));
  }, [setState]);

  useEffect(() => {
    if (!config) return;
    trace('[Applications] <Applications> useEffect [config, setState] L37');
    // Settled lookups are applied to the shared state as it is then, also when the page has been
    // left or a newer configuration has started lookups of its own: each compares with the
    // configuration of that moment. Only a sign-out that began meanwhile makes them moot.
    void Promise.allSettled(APP_NAMES.map((name) => getUpdateInfo(name, config.environment))).then((results) => {
      if (signingOut.current) return;
      results.forEach((result, i) => {
        // One text: the console bridge would write an Error object as "{}".
        if (result.status === 'rejected') error(`[Applications] Failed to fetch update info for ${APP_NAMES[i]}: ${String(result.reason)}`);
      });
      setState((current) => {
        const infos = { ...current.appsUpdateInfo };
        const states = { ...current.appsUpdateStates };
        results.forEach((result, i) => {
          if (result.status !== 'fulfilled') return;
          const name = APP_NAMES[i];
          infos[name] = result.value;
          const installed = current.config?.apps.find((app) => app.name === name)?.version ?? '0.0.0';
          if (states[name] !== UpdateState.Updating) {
            states[name] = isNewerVersion(installed, result.value.version) ? UpdateState.UpdateAvailable : UpdateState.UpToDate;
          }
        });
        return { ...current, appsUpdateInfo: infos, appsUpdateStates: states };
      });
    });
  }, [config, setState, signingOut]);

  return (
    <Stack gap="4" p="6" data-testid="applications">
      <Text fontSize="sm" color="gray.500" data-testid="launcher-identity">
        {who ? `${who.name} Launcher v${who.version} (${build ?? who.version})` : ''}
      </Text>
      <Heading size="2xl">System Updates</Heading>
      <SimpleGrid minChildWidth="320px" gap="4">
        {CARD_ORDER.map((name) => (
          <AppCard key={name} name={name} appDescription={DESCRIPTIONS[name]} />
        ))}
      </SimpleGrid>
    </Stack>
  );
}
