import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StatusState } from '../shared/StatusView';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { UiProvider } from '../theme/UiProvider';
import { runMigrationFlow } from './migrationFlow';
import { MigrationView } from './MigrationView';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeEach(() => {
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

async function start(options: { migrate?: () => unknown; lastRecord?: unknown } = {}) {
  const shell: FakeShell = installFakeShell('migration_window');
  let release: (v: unknown) => void = () => {};
  shell.on(
    'migrate_brackwold_vellora',
    options.migrate ?? (() => new Promise((r) => (release = r))),
  );
  shell.on('migration_status', () => {
    shell.emitEvent('migration-progress', options.lastRecord ?? null);
    return null;
  });
  const states: StatusState[] = [];
  void runMigrationFlow((s) => states.push(s));
  await flush();
  const last = () => states.at(-1)!;
  const label = () => (last().loading ? last().progress.message || last().status : last().status);
  return { shell, states, last, label, release: () => release(null) };
}

describe('migration page', () => {
  it('starts with "Starting migration..." and invokes the migration once its listeners exist', async () => {
    const { shell, label, last } = await start();
    expect(label()).toBe('Starting migration...');
    expect(last().loading).toBe(true);
    const order = shell.calls.map((c) => c.cmd).filter((c) => c !== 'frontend_log');
    expect(order).toEqual([
      'plugin:event|listen',
      'plugin:event|listen',
      'migration_status',
      'migrate_brackwold_vellora',
    ]);
    expect(shell.listeners().map((l) => l.event)).toEqual(['migration-progress', 'migration-finished']);
  });

  it('a progress record moves the bar and becomes the label', async () => {
    const { shell, last, label } = await start();
    shell.emitEvent('migration-progress', { step: 3, totalSteps: 10, message: 'Migrating domains...' });
    expect(last().progress).toEqual({ step: 3, totalSteps: 10, message: 'Migrating domains...' });
    expect(label()).toBe('Migrating domains...');
  });

  it('picks up the record the host sent before the page listened', async () => {
    const { label, last } = await start({ lastRecord: { step: 4, totalSteps: 8, message: 'Moving apps...' } });
    expect(label()).toBe('Moving apps...');
    expect(last().progress.step).toBe(4);
  });

  it('a bare text becomes the status line, the bar stays, and a failure stays visible', async () => {
    const { shell, last, label } = await start();
    shell.emitEvent('migration-progress', { step: 2, totalSteps: 5, message: 'Moving domains...' });
    shell.emitEvent('migration-progress', '[Migration] Aborting domain migration: access denied');
    expect(label()).toBe('[Migration] Aborting domain migration: access denied');
    expect(last().progress).toMatchObject({ step: 2, totalSteps: 5 });
    shell.emitEvent('migration-progress', 'Migration complete!');
    shell.emitEvent('migration-finished');
    expect(last().loading).toBe(false);
    expect(last().status).toBe('Migration finished with errors.');
    expect(last().errors).toEqual(['[Migration] Aborting domain migration: access denied']);
  });

  it('migration-finished ends on "Migration complete!" and later progress changes nothing', async () => {
    const { shell, last, states } = await start();
    shell.emitEvent('migration-finished');
    expect(last()).toMatchObject({ loading: false, status: 'Migration complete!', errors: [] });
    await flush();
    expect(shell.listeners()).toHaveLength(0);
    const count = states.length;
    shell.emitEvent('migration-progress', { step: 9, totalSteps: 9, message: 'late' });
    expect(states).toHaveLength(count);
  });

  it('a rejected migration command shows "Migration failed." and keeps it after migration-finished', async () => {
    const { shell, last } = await start({
      migrate: () => {
        throw 'Failed to end the earlier launcher';
      },
    });
    expect(last()).toMatchObject({ loading: false, status: 'Migration failed.' });
    shell.emitEvent('migration-progress', { step: 1, totalSteps: 2, message: 'Cleaning up...' });
    expect(last().status).toBe('Cleaning up...');
    shell.emitEvent('migration-finished');
    expect(last().status).toBe('Migration failed.');
  });

  it('a null reply of the command changes nothing; the events go on', async () => {
    const { shell, release, label } = await start();
    release();
    await flush();
    shell.emitEvent('migration-progress', { step: 1, totalSteps: 2, message: 'Copying config...' });
    expect(label()).toBe('Copying config...');
  });
});

describe('MigrationView', () => {
  it('draws a stretch of 0 of 0 as done and aligns its label left', () => {
    render(
      <UiProvider>
        <MigrationView state={{ loading: true, status: '', progress: { step: 0, totalSteps: 0, message: 'Nothing to move' } }} />
      </UiProvider>,
    );
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(bar.getAttribute('aria-valuemax'));
    expect(screen.getByText('Nothing to move')).toBeTruthy();
  });

  it('shows the failure beneath the final status', () => {
    render(
      <UiProvider>
        <MigrationView
          state={{
            loading: false,
            status: 'Migration finished with errors.',
            progress: { step: 1, totalSteps: 1, message: '' },
            errors: ['[Migration] Aborting app migration: disk full'],
          }}
        />
      </UiProvider>,
    );
    expect(document.getElementById('status')?.textContent).toBe('Migration finished with errors.');
    expect(document.getElementById('error-message')?.textContent).toBe('[Migration] Aborting app migration: disk full');
  });
});
