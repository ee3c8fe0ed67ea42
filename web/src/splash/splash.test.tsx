import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StatusState } from '../shared/StatusView';
import { channelId, installFakeShell, type FakeShell } from '../test/fakeShell';
import { UiProvider } from '../theme/UiProvider';
import { downloadLabel, runSplashFlow } from './splashFlow';
import { SplashView } from './SplashView';

interface Scenario {
  update?: { contentLength?: number; chunks: number[] } | null;
  checkFails?: string;
  installFails?: string;
  migrated?: boolean | 'fails';
  canUninstall?: boolean;
  uninstallFails?: string;
}

function splashShell(s: Scenario): FakeShell {
  const shell = installFakeShell('splash_window');
  shell.on('plugin:app|version', () => '2.1.10');
  shell.on('plugin:updater|check', () => {
    if (s.checkFails) throw s.checkFails;
    if (!s.update) return null;
    return { rid: 1, currentVersion: '2.1.10', version: '2.2.0', date: null, body: null, rawJson: {} };
  });
  shell.on('plugin:updater|download', (args) => {
    const id = channelId(args.onEvent);
    const { contentLength, chunks } = s.update!;
    shell.pushChannel(id, { event: 'Started', data: contentLength === undefined ? {} : { contentLength } });
    for (const chunkLength of chunks) shell.pushChannel(id, { event: 'Progress', data: { chunkLength } });
    shell.pushChannel(id, { event: 'Finished' });
    return null;
  });
  shell.on('plugin:updater|install', () => {
    if (s.installFails) throw s.installFails;
    return null;
  });
  // The process ends here: the real command never answers.
  shell.on('plugin:process|restart', () => new Promise(() => {}));
  shell.on('has_migrated_brackwold', () => {
    if (s.migrated === 'fails') throw 'Command has_migrated_brackwold not found';
    return Boolean(s.migrated);
  });
  shell.on('can_uninstall_brackwold', () => Boolean(s.canUninstall));
  shell.on('uninstall_app_brackwold', () => {
    if (s.uninstallFails) throw s.uninstallFails;
    return null;
  });
  return shell;
}

function labelOf(state: StatusState): string {
  return state.loading ? state.progress.message || state.status : state.status;
}

let logged: string[];
beforeEach(() => {
  vi.useFakeTimers();
  logged = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => {
      logged.push(`${m}: ${v.map(String).join(' ')}`);
    });
  }
});
afterEach(() => {
  vi.useRealTimers();
});

async function runFlow(s: Scenario) {
  const shell = splashShell(s);
  const shown: string[] = [];
  const states: StatusState[] = [];
  let done = false;
  runSplashFlow((state) => {
    states.push(state);
    const label = labelOf(state);
    if (shown.at(-1) !== label) shown.push(label);
  }).then(() => (done = true));
  await vi.advanceTimersByTimeAsync(10_000);
  return { shell, shown, states, done, last: states.at(-1)! };
}

const finishedEvents = (shell: FakeShell) => shell.emitted.filter((e) => e.event === 'splash-finished');

describe('splash flow', () => {
  it.each<[string, Scenario, string[]]>([
    [
      'launcher current, no earlier launcher',
      { update: null },
      ['Initializing...', 'Checking for update...', 'Launcher is up to date - v2.1.10'],
    ],
    ['update check fails', { checkFails: 'error sending request' }, ['Initializing...', 'Checking for update...', 'Update failed']],
    [
      'install fails after a download with a length',
      { update: { contentLength: 1000, chunks: [425, 575] }, installFails: 'signature mismatch' },
      [
        'Initializing...',
        'Checking for update...',
        'Downloading update...',
        'Update download started...',
        'Downloading... (42.5%)',
        'Downloading... (100.0%)',
        'Update download finished',
        'Installing update...',
        'Update failed',
      ],
    ],
    [
      'download without a length',
      { update: { chunks: [1536] }, installFails: 'x' },
      [
        'Initializing...',
        'Checking for update...',
        'Downloading update...',
        'Update download started...',
        'Downloading... (1.5 KB)',
        'Update download finished',
        'Installing update...',
        'Update failed',
      ],
    ],
    [
      'earlier launcher removable',
      { update: null, migrated: true, canUninstall: true },
      [
        'Initializing...',
        'Checking for update...',
        'Deprecated Launcher uninstalled successfully',
      ],
    ],
    [
      'earlier launcher migrated but no uninstall entries',
      { update: null, migrated: true, canUninstall: false },
      ['Initializing...', 'Checking for update...', 'Launcher is up to date - v2.1.10'],
    ],
    [
      'uninstall fails',
      { update: null, migrated: true, canUninstall: true, uninstallFails: 'uninstaller exited with 1603' },
      ['Initializing...', 'Checking for update...', 'Failed to uninstall deprecated Launcher'],
    ],
    [
      'migration check rejected',
      { update: null, migrated: 'fails', canUninstall: true },
      ['Initializing...', 'Checking for update...', 'Launcher is up to date - v2.1.10'],
    ],
  ])('%s: shows the expected texts and emits one splash-finished', async (_, scenario, expected) => {
    const { shell, shown, done, last } = await runFlow(scenario);
    expect(shown).toEqual(expected);
    expect(last.loading).toBe(false);
    expect(done).toBe(true);
    expect(finishedEvents(shell)).toEqual([{ event: 'splash-finished', payload: null }]);
    const uninstalls = shell.callsOf('uninstall_app_brackwold').length;
    expect(uninstalls).toBe(scenario.migrated === true && scenario.canUninstall ? 1 : 0);
  });

  it('logs the failure of the update step and goes on', async () => {
    await runFlow({ checkFails: 'error sending request' });
    expect(logged).toContain('info: [Splash] Update failed');
    expect(logged).toContain('error: Update check failed: error sending request');
  });

  it('logs both error lines of a failed uninstall', async () => {
    await runFlow({ update: null, migrated: true, canUninstall: true, uninstallFails: 'code 1603' });
    expect(logged).toContain('error: [Splash] Failed to uninstall deprecated Launcher');
    expect(logged).toContain('error: Uninstall failed: code 1603');
  });

  it('with the length announced the bar stands at 425 of 1,000', async () => {
    const { states } = await runFlow({ update: { contentLength: 1000, chunks: [425, 575] }, installFails: 'x' });
    const at425 = states.find((s) => s.progress.message === 'Downloading... (42.5%)')!;
    expect(at425.progress).toMatchObject({ step: 425, totalSteps: 1000 });
  });

  it('an installed update relaunches 3 s after its notice and never finishes the splash', async () => {
    const shell = splashShell({ update: { contentLength: 10, chunks: [10] } });
    const shown: string[] = [];
    void runSplashFlow((state) => shown.push(labelOf(state)));
    await vi.advanceTimersByTimeAsync(100);
    expect(shown.at(-1)).toBe('Update installed. Relaunching...');
    await vi.advanceTimersByTimeAsync(2_800);
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(finishedEvents(shell)).toHaveLength(0);
  });

  it('a refused restart shows "Update failed" and the flow goes on', async () => {
    const shell = splashShell({ update: { contentLength: 10, chunks: [10] } });
    shell.on('plugin:process|restart', () => {
      throw 'Command plugin:process|restart not allowed by ACL';
    });
    const shown: string[] = [];
    void runSplashFlow((state) => shown.push(labelOf(state)));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shown.slice(-2)).toEqual(['Update failed', 'Update failed']);
    expect(finishedEvents(shell)).toHaveLength(1);
  });

  it('emits splash-finished 2 s after the final render', async () => {
    const shell = splashShell({ update: null });
    void runSplashFlow(() => {});
    await vi.advanceTimersByTimeAsync(1_000 + 1_999);
    expect(finishedEvents(shell)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(finishedEvents(shell)).toHaveLength(1);
  });
});

describe('download label', () => {
  it.each([
    [425, 1000, 'Downloading... (42.5%)'],
    [1, 3, 'Downloading... (33.3%)'],
    [425, 0, 'Downloading... (425 B)'],
    [5 * 1024 * 1024, 0, 'Downloading... (5.0 MB)'],
  ])('%i of %i bytes reads %s', (downloaded, total, label) => {
    expect(downloadLabel(downloaded, total)).toBe(label);
  });
});

describe('SplashView', () => {
  function view(state: StatusState) {
    return render(
      <UiProvider>
        <SplashView state={state} />
      </UiProvider>,
    );
  }

  it('shows the bar with its label while loading', () => {
    vi.useRealTimers();
    view({ loading: true, status: 'Downloading update 2.2.0...', progress: { step: 425, totalSteps: 1000, message: 'Downloading... (42.5%)' } });
    expect(screen.getByAltText('Vellora Logo').getAttribute('src')).toBe('/logo-vellora-white.svg');
    expect(screen.getByText('Downloading... (42.5%)')).toBeTruthy();
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('425');
    expect(bar.getAttribute('aria-valuemax')).toBe('1000');
    expect(document.getElementById('error-message')?.textContent).toBe('');
    expect(document.getElementById('status')).toBeNull();
  });

  it('shows the status text alone once loading is over', () => {
    vi.useRealTimers();
    view({ loading: false, status: 'Update failed', progress: { step: 0, totalSteps: 1, message: 'Checking for update...' } });
    expect(document.getElementById('status')?.textContent).toBe('Update failed');
    expect(screen.queryByRole('progressbar')).toBeNull();
  });
});
