import { useSyncExternalStore } from 'react';
import type { AppName } from '../types';

// What the System Updates page must remember beyond one showing of itself. The page is mounted
// anew each time it is shown, while an installation it started keeps running in the native
// side; the main page itself is never reloaded, so this module lives as long as the page state.

interface Running {
  /** The last whole percentage its progress event carried. */
  progress: number;
}

const running = new Map<AppName, Running>();

// Removals under way, from the choice of "Uninstall" until the card shows what the removal left.
// A new set on every change, so that what shows it renders again (useRemovals).
let removing: ReadonlySet<AppName> = new Set();
const watchers = new Set<() => void>();
function setRemoving(next: ReadonlySet<AppName>): void {
  removing = next;
  for (const watcher of watchers) watcher();
}
function watchRemovals(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** The applications whose removal runs; the caller renders again when that changes. */
export function useRemovals(): ReadonlySet<AppName> {
  return useSyncExternalStore(watchRemovals, () => removing);
}

// Each showing of the page has a number; an application whose installation failed during a
// showing is not installed again by the automatic rule in that showing.
let showing = 0;
const failedInShowing = new Map<AppName, number>();

export const installations = {
  isRunning(name: AppName): boolean {
    return running.has(name);
  },

  /** Marks the start of an installation; false when one or a removal of `name` already runs. */
  begin(name: AppName, progress: number): boolean {
    if (running.has(name) || removing.has(name)) return false;
    running.set(name, { progress });
    return true;
  },

  end(name: AppName, outcome: 'installed' | 'failed'): void {
    running.delete(name);
    if (outcome === 'failed') failedInShowing.set(name, showing);
    else failedInShowing.delete(name);
  },

  /** Marks the start of a removal; false when one or an installation of `name` already runs. */
  beginRemoval(name: AppName): boolean {
    if (running.has(name) || removing.has(name)) return false;
    setRemoving(new Set([...removing, name]));
    return true;
  },

  endRemoval(name: AppName): void {
    if (!removing.has(name)) return;
    const next = new Set(removing);
    next.delete(name);
    setRemoving(next);
  },

  progressOf(name: AppName): number | undefined {
    return running.get(name)?.progress;
  },

  noteProgress(name: AppName, progress: number): void {
    const entry = running.get(name);
    if (entry) entry.progress = progress;
  },

  /** The page was shown anew: failures of earlier showings no longer hold the automatic rule. */
  newShowing(): void {
    showing += 1;
  },

  mayInstallAutomatically(name: AppName): boolean {
    return !running.has(name) && !removing.has(name) && failedInShowing.get(name) !== showing;
  },

  /** Running installations, for the page's first state of a new showing. */
  runningNames(): AppName[] {
    return [...running.keys()];
  },
};
