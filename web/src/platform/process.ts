import { invoke } from './core';

/** Starts the launcher again; the shell ends this process, so the promise normally never settles. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}

/** Ends the launcher with the given exit code; the promise normally never settles. */
export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}
