import { invoke } from './core';

/** Opens an address with the system's default handler. */
export async function open(path: string): Promise<void> {
  await invoke('plugin:shell|open', { path });
}
