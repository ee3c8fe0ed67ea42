import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { UiProvider } from '../theme/UiProvider';
import { App } from './App';
import { GlobalStateProvider, useGlobalState, type GlobalState } from './GlobalState';
import { PageErrorBoundary } from './PageErrorBoundary';
import { Titlebar } from './Titlebar';

let lines: string[];
beforeEach(() => {
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  document.documentElement.className = '';
});

function LocationProbe() {
  return <output data-testid="location">{useLocation().pathname}</output>;
}

function ConfigProbe() {
  const { state } = useGlobalState();
  return <output data-testid="env">{state.config ? String(state.config.environment) : 'absent'}</output>;
}

function mount(children: React.ReactNode, value?: GlobalState) {
  return render(
    <UiProvider attribute="class" defaultTheme="light">
      <MemoryRouter>
        <GlobalStateProvider value={value}>{children}</GlobalStateProvider>
      </MemoryRouter>
    </UiProvider>,
  );
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('Titlebar', () => {
  function windowShell(): FakeShell {
    const shell = installFakeShell('main');
    for (const cmd of ['minimize', 'toggle_maximize', 'close']) shell.on(`plugin:window|${cmd}`, () => null);
    shell.on('plugin:window|is_maximized', () => true);
    return shell;
  }

  it.each([
    ['Minimize app', 'plugin:window|minimize', 'Minimalize app window'],
    ['Maximize app', 'plugin:window|toggle_maximize', 'Maximize app window'],
    ['Close app', 'plugin:window|close', 'Close app window'],
  ])('"%s" calls %s on the main window and logs the user action', async (name, cmd, action) => {
    const shell = windowShell();
    mount(<Titlebar />);
    await act(flush);
    fireEvent.click(screen.getByRole('button', { name }));
    await act(flush);
    expect(shell.callsOf(cmd)).toEqual([{ cmd, args: { label: 'main' } }]);
    expect(lines).toContain(`info: -------------> [UserAction] [Titlebar] ${action}`);
  });

  it('the buttons are no drag regions; the bar, the logo group and the word-mark are', async () => {
    windowShell();
    mount(<Titlebar />, { config: { environment: 'test', apps: [], data_path: '' } });
    await act(flush);
    for (const button of screen.getAllByRole('button')) {
      expect(button.hasAttribute('data-vellora-drag-region')).toBe(false);
    }
    for (const el of [
      document.getElementById('titlebar')!,
      document.getElementById('titlebar-logo')!,
      screen.getByAltText('logo'),
      screen.getByText('Test'),
    ]) {
      expect(el.hasAttribute('data-vellora-drag-region')).toBe(true);
    }
  });

  it('switches the middle glyph on the resize event', async () => {
    const shell = windowShell();
    const { container } = mount(<Titlebar />);
    await act(flush);
    expect(container.querySelector('[data-glyph="maximize"]')).not.toBeNull();
    await act(async () => {
      shell.emitEvent('vellora://resize', { width: 1920, height: 1040 });
      await flush();
    });
    expect(container.querySelector('[data-glyph="restore"]')).not.toBeNull();
    shell.on('plugin:window|is_maximized', () => false);
    await act(async () => {
      shell.emitEvent('vellora://resize', { width: 800, height: 600 });
      await flush();
    });
    expect(container.querySelector('[data-glyph="maximize"]')).not.toBeNull();
  });

  it('keeps the glyph when the window cannot say whether it is maximised', async () => {
    const shell = windowShell();
    shell.on('plugin:window|is_maximized', () => {
      throw 'window not found';
    });
    const { container } = mount(<Titlebar />);
    await act(async () => {
      await flush();
      shell.emitEvent('vellora://resize', { width: 1, height: 1 });
      await flush();
    });
    expect(container.querySelector('[data-glyph="maximize"]')).not.toBeNull();
  });

  it.each([
    ['absent', undefined, false],
    ['production', 'production', false],
    ['test', 'test', true],
  ])('with the environment %s the Test badge shown: %s', async (_, environment, shown) => {
    windowShell();
    mount(<Titlebar />, environment ? { config: { environment, apps: [], data_path: '' } } : undefined);
    await act(flush);
    expect(screen.queryByText('Test') !== null).toBe(shown);
  });
});

describe('App', () => {
  it('stores the configuration it reads', async () => {
    const shell = installFakeShell('main');
    shell.on('read_config', () => ({ environment: 'test', apps: [], data_path: '/data' }));
    mount(
      <>
        <App />
        <ConfigProbe />
      </>,
    );
    await act(flush);
    expect(screen.getByTestId('env').textContent).toBe('test');
    expect(shell.callsOf('read_config')).toHaveLength(1);
    expect(lines).toContain('info: [App] Read config');
    expect(screen.getByTestId('app-content')).toBeTruthy();
  });

  it('writes the default configuration after a failed read and reads again', async () => {
    const shell = installFakeShell('main');
    let reads = 0;
    shell.on('read_config', () => {
      reads++;
      if (reads === 1) throw 'Failed to parse config.json: expected value at line 1 column 1';
      return { environment: 'production', apps: [], data_path: '/data' };
    });
    shell.on('write_default_config', () => null);
    mount(
      <>
        <App />
        <ConfigProbe />
      </>,
    );
    await act(flush);
    // The sign-in page at "/" makes calls of its own (Brontesk's shutdown); these are App's.
    expect(shell.calls.map((c) => c.cmd).filter((cmd) => cmd.endsWith('_config'))).toEqual([
      'read_config',
      'write_default_config',
      'read_config',
    ]);
    expect(screen.getByTestId('env').textContent).toBe('production');
    expect(lines).toContain(
      'warn: [App] Could not read config, writing default config. Error: Failed to parse config.json: expected value at line 1 column 1',
    );
  });

  it('leaves the configuration absent when writing the default fails', async () => {
    const shell = installFakeShell('main');
    shell.on('read_config', () => {
      throw 'gone';
    });
    shell.on('write_default_config', () => {
      throw 'read-only file system';
    });
    mount(
      <>
        <App />
        <ConfigProbe />
      </>,
    );
    await act(flush);
    expect(shell.callsOf('read_config')).toHaveLength(1);
    expect(screen.getByTestId('env').textContent).toBe('absent');
  });

  it('says once that read_config hangs after 5 s, then stores the late reply', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell('main');
    let answer: (v: unknown) => void = () => {};
    shell.on('read_config', () => new Promise((r) => (answer = r)));
    mount(
      <>
        <App />
        <ConfigProbe />
      </>,
    );
    const hanging = "error: [App] <App> invoke('read_config') is hanging or not resolving after 5 seconds!";
    await act(() => vi.advanceTimersByTimeAsync(4_999));
    expect(lines).not.toContain(hanging);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(lines.filter((l) => l === hanging)).toHaveLength(1);
    await act(async () => {
      answer({ environment: 'test', apps: [], data_path: '' });
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByTestId('env').textContent).toBe('test');
  });
});

describe('a render error below the title bar', () => {
  /** While set, the screen fails as soon as the configuration is there, as a record of null does. */
  let broken = true;
  function Screen() {
    const { state } = useGlobalState();
    if (broken && state.config) return <>{(null as unknown as { projectId: string }).projectId}</>;
    return null;
  }

  it('is logged and leaves the title bar and a message whose "Reload" mounts the screens afresh, which load their data anew', async () => {
    const shell = installFakeShell('main');
    shell.on('read_config', () => ({ environment: 'production', apps: [], data_path: '/data' }));
    mount(
      <>
        <Titlebar />
        <PageErrorBoundary>
          <App />
          <Screen />
        </PageErrorBoundary>
      </>,
    );
    await waitFor(() => expect(screen.getByText('This page could not be shown.')).toBeTruthy());
    expect(screen.queryByTestId('app-content')).toBeNull();
    expect(screen.getByRole('button', { name: 'Close app' })).toBeTruthy();
    expect(
      lines.some((l) =>
        l.startsWith("error: [PageErrorBoundary] The page could not be shown: TypeError: Cannot read properties of null (reading 'projectId')"),
      ),
    ).toBe(true);
    expect(shell.callsOf('read_config')).toHaveLength(1);

    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await waitFor(() => expect(screen.getByTestId('app-content')).toBeTruthy());
    expect(screen.queryByText('This page could not be shown.')).toBeNull();
    await waitFor(() => expect(shell.callsOf('read_config')).toHaveLength(2));
    expect(lines).toContain('info: -------------> [UserAction] [PageErrorBoundary] Reload the page');
  });
});

describe('useGlobalState', () => {
  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useGlobalState())).toThrow('useGlobalState must be used within a GlobalStateContext');
  });

  it("starts from the given record, and updates landing one after the other keep each other's fields", () => {
    const { result } = renderHook(() => useGlobalState(), {
      wrapper: ({ children }) => <GlobalStateProvider value={{ hasUninstalled: true }}>{children}</GlobalStateProvider>,
    });
    act(() => {
      result.current.setState((s) => ({ ...s, username: 'a@b.example', isDevUser: false }));
      result.current.setState((s) => ({ ...s, preferences: { ...s.preferences, ui_adminmode: true } }));
      result.current.setState((s) => ({ ...s, username: undefined }));
    });
    expect(result.current.state).toEqual({ hasUninstalled: true, isDevUser: false, preferences: { ui_adminmode: true }, username: undefined });
  });
});

describe('routes', () => {
  it.each([
    ['/index.html', 'app-content', '/'],
    ['/', 'app-content', '/'],
    // The dashboard without a signed-in session ends it and returns to the sign-in page.
    ['/dashboard/applications', 'app-content', '/'],
  ])('%s shows %s at %s', async (start, testId, path) => {
    installFakeShell('main').on('read_config', () => ({ environment: 'production', apps: [], data_path: '' }));
    render(
      <UiProvider attribute="class" defaultTheme="light">
        <MemoryRouter initialEntries={[start]}>
          <GlobalStateProvider>
            <App />
            <LocationProbe />
          </GlobalStateProvider>
        </MemoryRouter>
      </UiProvider>,
    );
    await act(flush);
    // The screens are bundles of their own: the dashboard's redirect follows its load, its first
    // draw and its sign-out, all work of this process. The dashboard takes 3.3 s for that on an
    // idle machine and 3.5 s on a busy two-core one.
    await waitFor(() => expect(screen.getByTestId('location').textContent).toBe(path), { timeout: 20000 });
    expect(screen.getByTestId(testId)).toBeTruthy();
  });
});

describe('colour mode', () => {
  it.each([
    ['nothing stored', null, 'light'],
    ['"dark" stored', 'dark', 'dark'],
  ])('with %s the page starts %s', async (_, stored, mode) => {
    if (stored) localStorage.setItem('theme', stored);
    render(<UiProvider attribute="class" defaultTheme="light">x</UiProvider>);
    await act(flush);
    expect(document.documentElement.classList.contains(mode)).toBe(true);
  });
});
