import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toaster, toaster } from '../../shared/toaster';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { startUpdateServer, type UpdateServer } from '../../test/updateServer';
import { UiProvider } from '../../theme/UiProvider';
import { GlobalStateProvider, useGlobalState, type AppRecord, type Configuration, type GlobalState } from '../GlobalState';
import { SigningOutProvider } from '../dashboard/signingOut';
import { Applications } from './Applications';
import { useState, type ReactNode } from 'react';
import { LaunchButtons } from '../launch/LaunchButtons';

// The page works through real servers and the UI kit renders slowly on a loaded machine: every
// wait is bounded, and generously.
const WAIT_MS = 45000;
configure({ asyncUtilTimeout: WAIT_MS });

// The page against a real HTTP server for the update lookups; the native commands are answered
// by a small model of the configuration that install_app and uninstall_app change.

let server: UpdateServer;
let shell: FakeShell;
let lines: string[];
let native: Native;

beforeAll(async () => {
  server = await startUpdateServer();
});
afterAll(() => server.close());

interface Pending {
  args: Record<string, unknown>;
  resolve(): void;
  reject(text: string): void;
}

class Native {
  apps: AppRecord[] = [];
  installs: Pending[] = [];
  uninstallFailure: string | null = null;
  /** What uninstall_app leaves behind when it fails (the configuration's apps afterwards). */
  appsAfterFailedUninstall: AppRecord[] | null = null;
  /** While set, uninstall_app answers only once it settles. */
  uninstallGate: Promise<void> | null = null;
  /** While set, read_config answers only once it settles. */
  configGate: Promise<void> | null = null;
  /** What read_config fails with, when set. */
  configFailure: string | null = null;

  config(): Configuration {
    return { apps: this.apps.map((a) => ({ ...a })), data_path: '/data/Vellora/domains', environment: 'production' };
  }

  constructor(s: FakeShell) {
    s.on('read_config', async () => {
      await this.configGate;
      if (this.configFailure !== null) throw this.configFailure;
      return this.config();
    });
    s.on('gitversion', () => 'v2.1.10-7-gabc1234');
    s.on('plugin:app|name', () => 'Vellora');
    s.on('plugin:app|version', () => '2.1.10');
    s.on(
      'install_app',
      (args) =>
        new Promise<null>((resolve, reject) => {
          this.installs.push({
            args,
            resolve: () => {
              const name = String(args.appName);
              const app = { name, path: `/data/Vellora/${name}/${args.newVersion}/${name}.exe`, version: String(args.newVersion) };
              this.apps = [...this.apps.filter((a) => a.name !== name), app];
              resolve(null);
            },
            reject: (text) => reject(text),
          });
        }),
    );
    s.on('uninstall_app', async (args) => {
      await this.uninstallGate;
      if (this.uninstallFailure !== null) {
        if (this.appsAfterFailedUninstall) this.apps = this.appsAfterFailedUninstall;
        throw this.uninstallFailure;
      }
      this.apps = this.apps.filter((a) => a.name !== args.appName);
      return null;
    });
  }

  installed(name: string, version: string) {
    this.apps.push({ name, path: `/data/Vellora/${name}/${version}/${name}.exe`, version });
  }

  installCalls() {
    return shell.callsOf('install_app').map((c) => c.args);
  }
}

beforeEach(() => {
  server.received.length = 0;
  server.hold = false;
  server.parked.length = 0;
  signingOut.current = false;
  for (const key of Object.keys(server.offers)) delete server.offers[key];
  shell = installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>);
  bridgeHttp(shell);
  native = new Native(shell);
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});

afterEach(async () => {
  // No installation of one case may still run in the next: the page remembers running ones.
  await act(async () => {
    for (const p of native.installs.splice(0)) p.reject('test over');
  });
  // Nor a lookup: each one asked for ends here, with its reply or its failure logged.
  server.hold = false;
  for (const answer of server.parked.splice(0)) answer();
  const count = (text: string) => lines.filter((l) => l.includes(text)).length;
  // An empty reply is logged as received and then as failed.
  const ended = () => count(' - FULL RESPONSE: ') + count('getUpdateInfo() - error fetching update info') - count('No update info received');
  await vi.waitFor(() => expect(ended()).toBe(server.received.filter((p) => p.includes('/updater/')).length), { timeout: WAIT_MS });
  toaster.remove();
});

let latest: GlobalState = {};
function StateProbe() {
  latest = useGlobalState().state;
  return null;
}

// The dashboard's sign-out flag, as the dashboard hands it to its screens.
const signingOut = { current: false };

/** `beside`: what a Modules page would show from the same shared state. */
function mount(value: GlobalState, beside?: ReactNode) {
  return render(
    <UiProvider attribute="class" defaultTheme="light">
      <GlobalStateProvider value={value}>
        <SigningOutProvider value={signingOut}>
          <StateProbe />
          <ShowPage />
          <ConfigWriter />
          {beside}
          <Toaster />
        </SigningOutProvider>
      </GlobalStateProvider>
    </UiProvider>,
  );
}

// Another part of the page that re-reads the configuration: the same content, a new record.
let rereadConfig: () => void = () => {};
function ConfigWriter() {
  const { setState } = useGlobalState();
  rereadConfig = () => setState((current) => ({ ...current, config: { ...current.config!, apps: [...current.config!.apps] } }));
  return null;
}

// Stands in for the dashboard's route: the page mounted, left and shown again.
let setShown: (shown: boolean) => void = () => {};
function ShowPage() {
  const [shown, set] = useState(true);
  setShown = set;
  return shown ? <Applications /> : null;
}

async function showAgain() {
  await act(async () => setShown(false));
  await act(async () => setShown(true));
}

const card = (name: string) => screen.getByTestId(`app-card-${name}`);
const footer = (name: string) => within(card(name)).getByTestId('app-footer');
const versionLine = (name: string) => within(card(name)).getByTestId('app-version').textContent;

// The card registers its progress listener with the shell asynchronously.
async function progressListener(name: string) {
  await waitFor(() => expect(shell.listeners(`${name}-progress-event`)).toHaveLength(1));
}

async function startPage(apps: AppRecord[] = native.apps) {
  const config = { ...native.config(), apps };
  mount({ config });
  await waitFor(() => expect(server.received.length).toBe(3), { timeout: WAIT_MS });
}

describe('System Updates page', () => {
  it('shows the launcher line and, with nothing installed, installs all three without a click', async () => {
    server.offerAll('1.0.0');
    await startPage();
    expect(screen.getByText('System Updates')).toBeTruthy();
    await waitFor(() => expect(native.installCalls()).toHaveLength(3), { timeout: WAIT_MS });
    expect(screen.getByTestId('launcher-identity').textContent).toBe('Vellora Launcher v2.1.10 (v2.1.10-7-gabc1234)');
    // Each without a currentVersion.
    expect(native.installCalls().sort((a, b) => String(a.appName).localeCompare(String(b.appName)))).toEqual(
      ['Brontesk', 'Kestril', 'Lumivar'].map((name) => ({
        url: `${server.origin}/downloads/${name}-1.0.0.zip`,
        appName: name,
        newVersion: '1.0.0',
      })),
    );
    expect(screen.getAllByTestId('app-card-Kestril').length).toBe(1);
    expect(versionLine('Kestril')).toBe('Version Not Installed');
    expect(footer('Kestril').textContent).toBe('Downloading 0%');

    await progressListener('Kestril');
    await act(async () => shell.emitEvent('Kestril-progress-event', { value: 42 }));
    expect(footer('Kestril').textContent).toBe('Downloading 42%');
    expect(footer('Lumivar').textContent).toBe('Downloading 0%');
    await act(async () => shell.emitEvent('Kestril-progress-event', { value: 100 }));
    expect(footer('Kestril').textContent).toBe('Installing');

    let configArrives!: () => void;
    native.configGate = new Promise((resolve) => (configArrives = resolve));
    await act(async () => native.installs.find((p) => p.args.appName === 'Kestril')!.resolve());
    await waitFor(() => expect(shell.callsOf('read_config').length).toBeGreaterThan(0));
    // Until the configuration with the new version is in, the card says "Installing", never "Install".
    expect(footer('Kestril').textContent).toBe('Installing');
    expect(versionLine('Kestril')).toBe('Version Not Installed');
    await act(async () => {
      native.configGate = null;
      configArrives();
    });
    await waitFor(() => expect(footer('Kestril').textContent).toBe('Installed'));
    await waitFor(() => expect(versionLine('Kestril')).toBe('Version 1.0.0'));
    expect(lines).toContain('info: [AppCard] Success: Installed application - Kestril');
    // The new configuration starts the lookups again; nothing is installed twice.
    await waitFor(() => expect(server.received.length).toBe(6), { timeout: WAIT_MS });
    expect(native.installCalls()).toHaveLength(3);
    // Its progress listener went away with UPDATING.
    expect(shell.listeners('Kestril-progress-event')).toHaveLength(0);
  });

  it.each([
    {
      what: 'installed 1.2.10 against an offered 1.2.9 is up to date',
      installed: '1.2.10',
      offer: { body: { url: 'http://x/K.zip', version: '1.2.9' } },
      footer: 'Installed',
      version: 'Version 1.2.10',
      installs: [],
    },
    {
      what: 'installed 1.0.0 against an offered 1.1.0 is updated by itself from 1.0.0',
      installed: '1.0.0',
      offer: { body: { url: 'http://x/K.zip', version: '1.1.0' } },
      footer: 'Downloading 0%',
      version: 'Version Not Installed',
      installs: [{ url: 'http://x/K.zip', appName: 'Kestril', newVersion: '1.1.0', currentVersion: '1.0.0' }],
    },
    {
      what: 'an installed empty version against an offered 1.0.0 is updated',
      installed: '',
      offer: { body: { url: 'http://x/K.zip', version: '1.0.0' } },
      footer: 'Downloading 0%',
      version: 'Version Not Installed',
      installs: [{ url: 'http://x/K.zip', appName: 'Kestril', newVersion: '1.0.0', currentVersion: '' }],
    },
    {
      what: 'an offer of two groups never updates',
      installed: '1.0.0',
      offer: { body: { url: 'http://x/K.zip', version: '1.2' } },
      footer: 'Installed',
      version: 'Version 1.0.0',
      installs: [],
    },
    {
      what: 'a missing application offered 0.0.0 is not installed and says so',
      installed: null,
      offer: { body: { url: 'http://x/K.zip', version: '0.0.0' } },
      footer: 'Install',
      version: 'Version Not Installed',
      installs: [],
    },
    {
      what: 'a missing application whose lookup failed is offered "Install", disabled',
      installed: null,
      offer: { status: 500, body: { message: 'down' } },
      footer: 'Install',
      version: 'Version Not Installed',
      installs: [],
      disabled: true,
    },
    {
      what: 'an installed application whose lookup failed stays "Installed"',
      installed: '1.0.0',
      offer: { body: null },
      footer: 'Installed',
      version: 'Version 1.0.0',
      installs: [],
    },
  ])('$what', async ({ installed, offer, footer: text, version, installs, disabled }) => {
    server.offerAll('0.0.0');
    server.offers.kestril = offer;
    if (installed !== null) native.installed('Kestril', installed);
    native.installed('Lumivar', '0.0.0');
    native.installed('Brontesk', '0.0.0');
    await startPage();
    await waitFor(() => expect(footer('Lumivar').textContent).toBe('Installed'));
    await waitFor(() => expect(footer('Kestril').textContent).toBe(text));
    expect(versionLine('Kestril')).toBe(version);
    expect(native.installCalls()).toEqual(installs);
    if (disabled !== undefined) expect(within(footer('Kestril')).getByRole('button').hasAttribute('disabled')).toBe(disabled);
    if (offer.status) expect(lines.some((l) => l.startsWith('error: [Applications] Failed to fetch update info for Kestril:'))).toBe(true);
  });

  it('a failed installation is shown, offered again by hand, and not retried by itself until the page is shown again', async () => {
    server.offerAll('2.0.0');
    native.installed('Kestril', '1.0.0');
    native.installed('Lumivar', '2.0.0');
    native.installed('Brontesk', '2.0.0');
    await startPage();
    await waitFor(() => expect(native.installs).toHaveLength(1), { timeout: WAIT_MS });
    await progressListener('Kestril');
    await act(async () => shell.emitEvent('Kestril-progress-event', { value: 37 }));
    await act(async () => native.installs.shift()!.reject('Error while downloading file'));

    await waitFor(() => expect(screen.getByText('Failed to install Kestril')).toBeTruthy());
    expect(screen.getByText('Error while downloading file')).toBeTruthy();
    await waitFor(() => expect(footer('Kestril').textContent).toBe('Update'));
    expect(versionLine('Kestril')).toBe('Version 1.0.0');
    expect(lines).toContain('error: [AppCard] Failed to install application - Kestril');
    expect(lines).toContain('debug: [AppCard] <AppCard> invoke("install_app").catch() Message: Error while downloading file');
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect(native.installCalls()).toHaveLength(1);

    // By hand it runs again, from the last progress value.
    fireEvent.click(within(footer('Kestril')).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(native.installs).toHaveLength(1));
    expect(footer('Kestril').textContent).toBe('Downloading 37%');
    await act(async () => native.installs.shift()!.reject('Error while downloading file'));
    await waitFor(() => expect(footer('Kestril').textContent).toBe('Update'));
    expect(native.installCalls()).toHaveLength(2);

    // Shown anew, the automatic rule may try it once more.
    await showAgain();
    await waitFor(() => expect(native.installCalls()).toHaveLength(3), { timeout: WAIT_MS });
  });

  it('showing the page again while an installation runs keeps its card updating and starts no second one', async () => {
    server.offerAll('1.0.0');
    native.installed('Lumivar', '1.0.0');
    native.installed('Brontesk', '1.0.0');
    await startPage();
    await waitFor(() => expect(native.installs).toHaveLength(1), { timeout: WAIT_MS });
    await progressListener('Kestril');
    await act(async () => shell.emitEvent('Kestril-progress-event', { value: 64 }));

    await showAgain();
    await waitFor(() => expect(server.received.length).toBe(6), { timeout: WAIT_MS });
    expect(footer('Kestril').textContent).toBe('Downloading 64%');
    expect(latest.appsUpdateStates?.Kestril).toBe('UPDATING');
    await progressListener('Kestril');
    await act(async () => shell.emitEvent('Kestril-progress-event', { value: 81 }));
    expect(footer('Kestril').textContent).toBe('Downloading 81%');
    expect(native.installCalls()).toHaveLength(1);

    await act(async () => native.installs.shift()!.resolve());
    await waitFor(() => expect(footer('Kestril').textContent).toBe('Installed'));
    await waitFor(() => expect(server.received.length).toBe(9), { timeout: WAIT_MS });
    expect(native.installCalls()).toHaveLength(1);
  });

  it.each([
    { read: 'succeeds', failure: null, footer: 'Installed', version: 'Version 1.0.0', lookups: 9 },
    { read: 'fails', failure: 'Failed to read config file', footer: 'Install', version: 'Version Not Installed', lookups: 6 },
  ])(
    'an installation counts as running until the configuration read after it $read: the page shown again meanwhile installs nothing twice',
    async ({ failure, footer: text, version, lookups }) => {
      server.offerAll('1.0.0');
      native.installed('Lumivar', '1.0.0');
      native.installed('Brontesk', '1.0.0');
      await startPage();
      await waitFor(() => expect(native.installs).toHaveLength(1), { timeout: WAIT_MS });

      let configArrives!: () => void;
      native.configGate = new Promise((resolve) => (configArrives = resolve));
      native.configFailure = failure;
      await act(async () => native.installs.shift()!.resolve());
      await waitFor(() => expect(shell.callsOf('read_config')).toHaveLength(1));
      // Shown again while the read is held: the lookups compare 1.0.0 with the old configuration.
      await showAgain();
      await waitFor(() => expect(server.received.length).toBe(6), { timeout: WAIT_MS });
      await waitFor(() => expect(lines.filter((l) => l.includes('FULL RESPONSE'))).toHaveLength(6), { timeout: WAIT_MS });
      await act(async () => {
        for (let i = 0; i < 20; i++) await Promise.resolve();
      });
      expect(latest.appsUpdateStates?.Kestril).toBe('UPDATING');
      expect(footer('Kestril').textContent).toBe('Downloading 0%');
      expect(native.installCalls()).toHaveLength(1);

      await act(async () => {
        native.configGate = null;
        configArrives();
      });
      await waitFor(() => expect(footer('Kestril').textContent).toBe(text));
      expect(versionLine('Kestril')).toBe(version);
      await waitFor(() => expect(server.received.length).toBe(lookups), { timeout: WAIT_MS });
      expect(native.installCalls()).toHaveLength(1);
    },
  );

  it.each([
    { what: 'the page is left', step: () => setShown(false), applied: true },
    { what: 'the configuration is read anew', step: () => rereadConfig(), applied: true },
    { what: 'a sign-out has begun', step: () => (signingOut.current = true), applied: false },
  ])('lookups that settle after $what are applied: $applied', async ({ step, applied }) => {
    server.offerAll('1.0.0');
    server.offers.kestril = { status: 500, body: { message: 'down' } };
    server.offers.lumivar = { body: { url: 'http://x/L2.zip', version: '2.0.0' } };
    for (const name of ['Kestril', 'Lumivar', 'Brontesk']) native.installed(name, '1.0.0');
    server.hold = true;
    // No installation by itself: the states are what the lookups made of them.
    mount({ config: native.config(), hasUninstalled: true });
    await waitFor(() => expect(server.parked).toHaveLength(3), { timeout: WAIT_MS });
    await act(async () => step());
    await act(async () => {
      for (const answer of server.parked.splice(0, 3)) answer();
    });
    // The three replies are in once each has been logged; the page applies them right after.
    await waitFor(() => expect(lines.filter((l) => l.includes('FULL RESPONSE'))).toHaveLength(2), { timeout: WAIT_MS });
    await waitFor(() => expect(lines.some((l) => l.startsWith('error: [updaterApi] getUpdateInfo() - error fetching update info for Kestril'))).toBe(true));
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    expect(lines.filter((l) => l.startsWith('error: [Applications] Failed to fetch update info for Kestril:'))).toHaveLength(applied ? 1 : 0);
    expect(latest.appsUpdateStates).toEqual(
      applied ? { Kestril: 'UP_TO_DATE', Lumivar: 'UPDATE_AVAILABLE', Brontesk: 'UP_TO_DATE' } : { Kestril: 'UP_TO_DATE', Lumivar: 'UP_TO_DATE', Brontesk: 'UP_TO_DATE' },
    );
    expect(latest.appsUpdateInfo?.Lumivar).toEqual(applied ? { url: 'http://x/L2.zip', version: '2.0.0' } : undefined);

    // The lookups of the new configuration, when there are any, end within the case.
    server.hold = false;
    const more = server.parked.splice(0);
    await act(async () => more.forEach((answer) => answer()));
    if (more.length > 0) {
      await waitFor(() => expect(lines.filter((l) => l.startsWith('error: [Applications] Failed to fetch update info for Kestril:'))).toHaveLength(2));
    }
  });

  async function uninstallThroughMenu(name: string) {
    const trigger = within(card(name)).getByRole('button', { name: 'Application menu' });
    fireEvent.pointerDown(trigger, { button: 0, pointerType: 'mouse' });
    fireEvent.click(trigger);
    const item = await screen.findByRole('menuitem', { name: 'Uninstall' });
    // As a pointer does it: the press highlights the entry, the click chooses it.
    fireEvent.pointerDown(item, { button: 0, pointerType: 'mouse' });
    await waitFor(() => expect(item.hasAttribute('data-highlighted')).toBe(true));
    fireEvent.click(item);
  }

  it('after "Uninstall" the card offers "Install" and nothing installs by itself, not even a newer offer', async () => {
    server.offerAll('1.0.0');
    for (const name of ['Kestril', 'Lumivar', 'Brontesk']) native.installed(name, '1.0.0');
    await startPage();
    await waitFor(() => expect(footer('Lumivar').textContent).toBe('Installed'));
    expect(within(card('Kestril')).getByRole('button', { name: 'Application menu' })).toBeTruthy();

    await uninstallThroughMenu('Lumivar');
    await waitFor(() => expect(footer('Lumivar').textContent).toBe('Install'));
    expect(shell.callsOf('uninstall_app').map((c) => c.args)).toEqual([{ appName: 'Lumivar' }]);
    expect(within(card('Lumivar')).queryByRole('button', { name: 'Application menu' })).toBeNull();
    expect(versionLine('Lumivar')).toBe('Version Not Installed');
    expect(latest.hasUninstalled).toBe(true);
    expect(lines).toContain('info: -------------> [UserAction] [AppMenu] Uninstalling app');
    expect(lines).toContain('info: [AppCard] Success: Uninstalled application - Lumivar');

    // The configuration read after the uninstall runs the lookups again; now Kestril is offered newer.
    server.offers.kestril = { body: { url: 'http://x/K2.zip', version: '2.0.0' } };
    await showAgain();
    await waitFor(() => expect(footer('Kestril').textContent).toBe('Update'), { timeout: WAIT_MS });
    expect(footer('Lumivar').textContent).toBe('Install');
    expect(native.installCalls()).toEqual([]);

    // By hand it installs.
    fireEvent.click(within(footer('Lumivar')).getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(native.installCalls()).toEqual([{ url: `${server.origin}/downloads/Lumivar-1.0.0.zip`, appName: 'Lumivar', newVersion: '1.0.0' }]));
  });

  it.each([
    { outcome: 'succeeds', failure: null, footer: 'Install', left: ['Kestril', 'Brontesk'] },
    { outcome: 'fails', failure: 'Could not delete the directory', footer: 'Installed', left: ['Kestril', 'Lumivar', 'Brontesk'] },
  ])(
    'a removal counts as running from the choice until the card can show what it left, also across showings: no menu, no second one, "Start" disabled; then it $outcome',
    async ({ failure, footer: text, left }) => {
      server.offerAll('1.0.0');
      for (const name of ['Kestril', 'Lumivar', 'Brontesk']) native.installed(name, '1.0.0');
      native.uninstallFailure = failure;
      const domain = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-1' };
      const module = { projectId: 'p-1', projectName: 'Line 3', projectOwner: 'sub-1', domainId: 'd-1', scenes: [] };
      mount({ config: native.config() }, <LaunchButtons domain={domain} projectInfo={module} />);
      await waitFor(() => expect(server.received.length).toBe(3), { timeout: WAIT_MS });
      await waitFor(() => expect(footer('Lumivar').textContent).toBe('Installed'));
      const start = () => screen.getByRole('button', { name: 'Start' }) as HTMLButtonElement;
      expect(start().disabled).toBe(false);

      let reply!: () => void;
      native.uninstallGate = new Promise((resolve) => (reply = resolve));
      await uninstallThroughMenu('Lumivar');
      await waitFor(() => expect(shell.callsOf('uninstall_app')).toHaveLength(1));
      const underWay = async () => {
        await waitFor(() => expect(footer('Lumivar').textContent).toBe('Uninstalling...'));
        expect(within(card('Lumivar')).queryByRole('button', { name: 'Application menu' })).toBeNull();
        expect(within(card('Kestril')).getByRole('button', { name: 'Application menu' })).toBeTruthy();
        expect(start().disabled).toBe(true);
      };
      await underWay();
      // Shown again while it runs, and after the lookups of that showing.
      await showAgain();
      await waitFor(() => expect(server.received.length).toBe(6), { timeout: WAIT_MS });
      await waitFor(() => expect(lines.filter((l) => l.includes('FULL RESPONSE'))).toHaveLength(6), { timeout: WAIT_MS });
      await underWay();

      // It counts as running until the configuration read after it tells what it left.
      let configArrives!: () => void;
      native.configGate = new Promise((resolve) => (configArrives = resolve));
      const reads = shell.callsOf('read_config').length;
      await act(async () => reply());
      await waitFor(() => expect(shell.callsOf('read_config')).toHaveLength(reads + 1));
      await underWay();
      await act(async () => {
        native.configGate = null;
        configArrives();
      });
      await waitFor(() => expect(footer('Lumivar').textContent).toBe(text));
      await waitFor(() => expect(latest.config?.apps.map((a) => a.name)).toEqual(left));
      expect(shell.callsOf('uninstall_app')).toHaveLength(1);
      expect(start().disabled).toBe(failure === null);
      expect(screen.queryByText('Failed to uninstall Lumivar') !== null).toBe(failure !== null);
      expect(native.installCalls()).toEqual([]);
    },
  );

  it.each([
    { what: 'the application survived', left: ['Kestril', 'Lumivar', 'Brontesk'], footer: 'Installed', hasUninstalled: undefined },
    { what: 'its entry is gone', left: ['Kestril', 'Brontesk'], footer: 'Install', hasUninstalled: true },
  ])('a failed uninstall is shown and the card follows the configuration: $what', async ({ left, footer: text, hasUninstalled }) => {
    server.offerAll('1.0.0');
    for (const name of ['Kestril', 'Lumivar', 'Brontesk']) native.installed(name, '1.0.0');
    native.uninstallFailure = 'Could not delete the directory';
    native.appsAfterFailedUninstall = native.apps.filter((a) => left.includes(a.name));
    await startPage();
    await waitFor(() => expect(footer('Lumivar').textContent).toBe('Installed'));

    await uninstallThroughMenu('Lumivar');
    await waitFor(() => expect(screen.getByText('Failed to uninstall Lumivar')).toBeTruthy());
    expect(screen.getByText('Could not delete the directory')).toBeTruthy();
    await waitFor(() => expect(latest.config?.apps.map((a) => a.name)).toEqual(left));
    await waitFor(() => expect(footer('Lumivar').textContent).toBe(text));
    expect(latest.hasUninstalled).toBe(hasUninstalled);
    expect(lines).toContain('error: [AppCard] Failed to uninstall application - Lumivar');
    await waitFor(() => expect(server.received.length).toBe(6), { timeout: WAIT_MS });
    expect(native.installCalls()).toEqual([]);
  });
});
