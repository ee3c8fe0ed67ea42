import { createRoot, type Root } from 'react-dom/client';
import { emit } from '../platform/event';
import { getCurrentWindow } from '../platform/window';
import { error, info, trace } from './log';

trace('[pageEntry] Initializing...');

/** A page must not be reloaded from the keyboard, and it offers no context menu. */
export function installPageGuards(doc: Document = document): void {
  doc.addEventListener('keydown', (event) => {
    const reload = event.key === 'F5' || (event.key === 'r' && (event.ctrlKey || event.metaKey));
    if (reload) event.preventDefault();
  });
  doc.addEventListener('contextmenu', (event) => event.preventDefault());
}

export interface PageEntry {
  /** The label of the entry's log lines: "Splash", "MigrationApp", "main". */
  name: string;
  startEvent: string;
  readyEvent: string;
  /** Written at Info once the start listener is registered, before the ready event. */
  waitingLines: string[];
  loadedLine: string;
  /** Runs on the start event, after the "Received" line. */
  onStart(root: Root): void | Promise<void>;
  /** Runs once the ready event has been emitted. */
  onReady?(): void;
}

/**
 * The start-up handshake of a page: register the start listener, then tell the host the page
 * is ready, and render nothing until the host says start.
 */
export function runPageEntry(entry: PageEntry): Root {
  installPageGuards();
  const container = document.getElementById('root');
  if (!container) throw new Error(`[${entry.name}] The page has no element with the id "root"`);
  // A render error that a boundary caught is logged by that boundary. React's own line would
  // reach the log as "{}": the bridge writes an Error value as its JSON text.
  const root = createRoot(container, { onCaughtError: () => {} });
  const win = getCurrentWindow();
  let started = false;

  win
    .listen(entry.startEvent, () => {
      info(`[${entry.name}] Received ${entry.startEvent}`);
      // The host sends each start event once per run; a repeat must not run the flow twice.
      if (started) return;
      started = true;
      Promise.resolve()
        .then(() => entry.onStart(root))
        .catch((err: unknown) => error(`[${entry.name}] ${entry.startEvent} handling failed:`, err));
    })
    .then(async () => {
      for (const line of entry.waitingLines) info(line);
      await emit(entry.readyEvent);
      entry.onReady?.();
    })
    .catch((err: unknown) => error(`[${entry.name}] Start-up handshake failed:`, err));

  document.addEventListener('DOMContentLoaded', () => {
    info(`[${entry.name}] DOMContentLoaded event fired @ window: ${win.label}`);
  });
  info(entry.loadedLine);
  return root;
}
