import { getVersion } from '../platform/app';
import { invoke } from '../platform/core';
import { emit } from '../platform/event';
import { relaunch } from '../platform/process';
import { check, type DownloadEvent } from '../platform/updater';
import { error, info, trace } from '../shared/log';
import type { ProgressState, StatusState } from '../shared/StatusView';
import { initialStatusState } from '../shared/StatusView';

trace('[splashFlow] Initializing...');

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** "425 B", "12.5 KB", "3.2 MB": the amount received when the package gave no length. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export function downloadLabel(downloaded: number, total: number): string {
  if (total > 0) return `Downloading... (${((downloaded / total) * 100).toFixed(1)}%)`;
  // Without a length there is no percentage to give; say how much has arrived instead.
  return `Downloading... (${formatBytes(downloaded)})`;
}

async function checkFlag(cmd: string): Promise<boolean> {
  try {
    return Boolean(await invoke(cmd));
  } catch (err) {
    // The start-up must go on: an unanswered check counts as "no".
    error(`[Splash] ${cmd} failed:`, err);
    return false;
  }
}

/**
 * The splash page's one flow: keep the launcher current, remove the earlier launcher where a
 * migration was done, then hand over to the host with `splash-finished`. It never stops the
 * start-up: every failure is shown, logged and passed over.
 */
export async function runSplashFlow(render: (state: StatusState) => void): Promise<void> {
  const state = initialStatusState();
  const show = () => render({ ...state, progress: { ...state.progress } });
  const setProgress = (progress: ProgressState) => {
    state.progress = progress;
  };

  info('[Splash] main() - starting...');
  show();

  state.status = 'Checking for updates...';
  setProgress({ step: 0, totalSteps: 1, message: 'Checking for update...' });
  show();

  try {
    const update = await check();
    if (update) {
      state.status = `Downloading update ${update.version}...`;
      info(`[Splash] Update available: ${update.version} - Current version: ${update.currentVersion}`);
      setProgress({ step: 0, totalSteps: 1, message: 'Downloading update...' });
      show();

      let total = 0;
      let downloaded = 0;
      await update.download((event: DownloadEvent) => {
        switch (event.event) {
          case 'Started':
            total = event.data?.contentLength ?? 0;
            downloaded = 0;
            setProgress({
              step: 0,
              totalSteps: total || 1,
              message: 'Update download started...',
              indeterminate: total === 0,
            });
            info('[Splash] Update download started...');
            break;
          case 'Progress':
            downloaded += event.data?.chunkLength ?? 0;
            setProgress(
              total > 0
                ? { step: downloaded, totalSteps: total, message: downloadLabel(downloaded, total) }
                : { step: 0, totalSteps: 1, message: downloadLabel(downloaded, 0), indeterminate: true },
            );
            break;
          case 'Finished':
            setProgress({ step: total || 1, totalSteps: total || 1, message: 'Update download finished' });
            info('[Splash] Update download finished');
            break;
        }
        show();
      });

      state.status = 'Installing update...';
      info('[Splash] Installing update...');
      setProgress({ step: 0, totalSteps: 1, message: 'Installing update...' });
      state.loading = false;
      show();
      await update.install();

      state.status = 'Update installed. Relaunching...';
      info('[Splash] Update installed. Relaunching...');
      show();
      await sleep(3000);
      await relaunch();
    } else {
      state.status = `Launcher is up to date - v${await getVersion()}`;
      info(`[Splash] ${state.status}`);
      show();
      await sleep(1000);
    }
  } catch (err) {
    state.status = 'Update failed';
    info('[Splash] Update failed');
    show();
    error(`Update check failed: ${String(err)}`);
  }

  const hasMigrated = await checkFlag('has_migrated_brackwold');
  const canUninstall = await checkFlag('can_uninstall_brackwold');
  info(`[Splash] Check: hasMigrated: ${hasMigrated} - canUninstall: ${canUninstall}`);
  if (hasMigrated && canUninstall) {
    state.status = 'Uninstalling deprecated Launcher...';
    info('[Splash] Uninstalling deprecated Launcher...');
    show();
    try {
      await invoke('uninstall_app_brackwold');
      state.status = 'Deprecated Launcher uninstalled successfully';
      info('[Splash] Deprecated Launcher uninstalled successfully');
    } catch (err) {
      state.status = 'Failed to uninstall deprecated Launcher';
      error('[Splash] Failed to uninstall deprecated Launcher');
      error('Uninstall failed:', err);
    }
    show();
  }

  state.loading = false;
  show();
  await sleep(2000);
  info('[Splash] emit: splash-finished');
  try {
    await emit('splash-finished');
  } catch (err) {
    error('[Splash] Emitting splash-finished failed:', err);
  }
}
