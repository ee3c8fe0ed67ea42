import { invoke } from '../platform/core';
import type { Event, UnlistenFn } from '../platform/event';
import { getCurrentWindow } from '../platform/window';
import { error, info, trace, warn } from '../shared/log';
import { initialStatusState, type ProgressState, type StatusState } from '../shared/StatusView';

trace('[migrationFlow] Initializing...');

/** The host's closing text, sent as a bare text right before `migration-finished`. */
const COMPLETE_TEXT = 'Migration complete!';

function isProgressRecord(value: unknown): value is ProgressState {
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    ('step' in value || 'totalSteps' in value || 'message' in value)
  );
}

/**
 * Shows the migration that the host runs: progress records move the bar, bare texts become the
 * status line, and `migration-finished` ends the page. A failed phase or a failed command stays
 * visible to the end.
 */
export async function runMigrationFlow(render: (state: StatusState) => void): Promise<void> {
  const win = getCurrentWindow();
  const state: StatusState = { ...initialStatusState(), errors: [] };
  const errors = state.errors!;
  let finished = false;
  let commandFailed = false;
  const show = () => render({ ...state, progress: { ...state.progress }, errors: [...errors] });

  info('[MigrationApp] main() - starting...');
  show();

  const onProgress = (event: Event<unknown>) => {
    if (finished) return;
    const payload = event.payload;
    if (typeof payload === 'string') {
      // A bare text: a failed phase ("[Migration] Aborting ...") or the closing text. It
      // becomes the status line, and the bar stays where it was.
      state.status = payload;
      state.progress = { ...state.progress, message: payload };
      if (payload !== COMPLETE_TEXT && !errors.includes(payload)) errors.push(payload);
    } else if (isProgressRecord(payload)) {
      state.progress = {
        step: Number(payload.step ?? 0),
        totalSteps: Number(payload.totalSteps ?? 0),
        message: typeof payload.message === 'string' ? payload.message : '',
      };
      state.status = state.progress.message;
    } else {
      // null: the host has nothing to report yet.
      return;
    }
    show();
  };

  const unlisteners: UnlistenFn[] = [];
  unlisteners.push(await win.listen('migration-progress', onProgress));

  state.loading = true;
  state.status = 'Starting migration...';
  show();

  unlisteners.push(
    await win.listen('migration-finished', () => {
      if (finished) return;
      finished = true;
      info('[MigrationApp] Received migration-finished event.');
      const final = commandFailed
        ? 'Migration failed.'
        : errors.length > 0
          ? 'Migration finished with errors.'
          : COMPLETE_TEXT;
      state.loading = false;
      state.status = final;
      state.progress = { step: 1, totalSteps: 1, message: final };
      show();
      for (const unlisten of unlisteners) {
        unlisten().catch((err: unknown) => warn('[MigrationApp] Removing a listener failed:', err));
      }
    }),
  );

  // Progress sent before our listener existed is lost; the host repeats its last record on
  // request, so the bar starts where the migration already is.
  invoke('migration_status').catch((err: unknown) =>
    warn('[MigrationApp] Asking for the migration status failed:', err),
  );

  info('[MigrationApp] Invoking migration command...');
  try {
    await invoke('migrate_brackwold_vellora');
  } catch (err) {
    error('[MigrationApp] Migration command failed:', err);
    if (finished) return;
    commandFailed = true;
    state.status = 'Migration failed.';
    state.loading = false;
    show();
  }
}
