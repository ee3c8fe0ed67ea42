import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import {
  CognitoAccessToken,
  CognitoIdToken,
  CognitoRefreshToken,
  CognitoUserSession,
} from 'amazon-cognito-identity-js';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { Toaster, toaster } from '../../shared/toaster';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { UiProvider } from '../../theme/UiProvider';
import { GlobalStateProvider, useGlobalState, type Configuration, type GlobalState } from '../GlobalState';
import { LaunchButtons, getCommandLineArgs } from './LaunchButtons';
import { BRONTESK_ORIGIN as BRONTESK_SERVICE, shutdownBrontesk } from './bronteskApi';

// The page works through real servers and the UI kit renders slowly on a loaded machine: every
// wait is bounded, and generously.
const WAIT_MS = 45000;
configure({ asyncUtilTimeout: WAIT_MS });

function jwt(claims: Record<string, unknown>): string {
  const part = (v: unknown) => Buffer.from(JSON.stringify(v)).toString('base64url');
  return `${part({ alg: 'RS256', kid: 'k1' })}.${part(claims)}.c2lnbmF0dXJl`;
}

function session(tag: string): CognitoUserSession {
  const now = Math.floor(Date.now() / 1000);
  return new CognitoUserSession({
    AccessToken: new CognitoAccessToken({ AccessToken: jwt({ token_use: 'access', tag, exp: now + 3600, iat: now, auth_time: now }) }),
    IdToken: new CognitoIdToken({ IdToken: jwt({ token_use: 'id', tag, sub: 'u-1', exp: now + 3600, iat: now }) }),
    RefreshToken: new CognitoRefreshToken({ RefreshToken: `refresh-${tag}-opaque-text` }),
  });
}

const tokensOf = (s: CognitoUserSession) => [s.getAccessToken().getJwtToken(), s.getIdToken().getJwtToken(), s.getRefreshToken().getToken()];

const domain: DomainRecord = { domainId: 'd-0001', domainName: 'Plant', domainOwner: 'u-1' };
const project: ProjectRecord = { projectId: 'p-0002', projectName: 'Safety Walk', projectOwner: 'u-1', domainId: 'd-0001', scenes: [] };

const APPS = ['Kestril', 'Lumivar', 'Brontesk'].map((name) => ({ name, path: `/data/Vellora/${name}/1.0.0/${name}.exe`, version: '1.0.0' }));
const config = (environment = 'production', apps = APPS): Configuration => ({ apps, data_path: '/data/Vellora/domains', environment });
const upToDate: NonNullable<GlobalState['appsUpdateStates']> = { Kestril: 'UP_TO_DATE', Lumivar: 'UP_TO_DATE', Brontesk: 'UP_TO_DATE' };

// Brontesk's service as a real server; the page's fixed loopback address is routed to it (or to
// a port nobody listens on), so a Brontesk running on this machine cannot answer for it.
let brontesk: Server;
let bronteskOrigin = '';
/** Where the service's address leads: Brontesk, nobody, or a process that accepts and never answers. */
let bronteskUp: boolean | 'hung' = true;
let hung: Server;
let hungOrigin = '';
let hungRequests = 0;
/** What the service answers with: its JSON, or a page that is not JSON (something else on the port). */
let bronteskBody = JSON.stringify({ status: 'running' });
let closedOrigin = '';
interface ServiceRequest {
  method: string;
  url: string;
  accept: string | undefined;
  contentType: string | undefined;
  body: string;
}
const serviceRequests: ServiceRequest[] = [];

beforeAll(async () => {
  brontesk = createServer((req, res) => {
    let body = '';
    req.on('data', (c: Buffer) => (body += c.toString('utf8')));
    req.on('end', () => {
      serviceRequests.push({ method: req.method!, url: req.url!, accept: req.headers.accept, contentType: req.headers['content-type'], body });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(bronteskBody), Connection: 'close' });
      res.end(bronteskBody);
    });
  });
  await new Promise<void>((r) => brontesk.listen(0, '127.0.0.1', r));
  bronteskOrigin = `http://127.0.0.1:${(brontesk.address() as AddressInfo).port}`;
  hung = createServer(() => {
    hungRequests += 1;
  });
  await new Promise<void>((r) => hung.listen(0, '127.0.0.1', r));
  hungOrigin = `http://127.0.0.1:${(hung.address() as AddressInfo).port}`;
  const closed = createServer();
  await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
  closedOrigin = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
  await new Promise<void>((r) => closed.close(() => r()));
});
afterAll(async () => {
  hung.closeAllConnections();
  await new Promise<void>((r) => hung.close(() => r()));
  await new Promise<void>((r) => brontesk.close(() => r()));
});

// The clock's own timer, for waiting on the servers while the page's timers are faked.
const realSetTimeout = globalThis.setTimeout;
async function untilReal(done: () => boolean) {
  for (let waited = 0; !done(); waited += 20) {
    if (waited > WAIT_MS) throw new Error('gave up waiting');
    await act(() => new Promise<void>((r) => realSetTimeout(r, 20)));
  }
}

let shell: FakeShell;
let lines: string[];
let launchFailure: ((args: Record<string, unknown>) => string | null) | null;

beforeEach(() => {
  bronteskUp = true;
  hungRequests = 0;
  bronteskBody = JSON.stringify({ status: 'running' });
  serviceRequests.length = 0;
  launchFailure = null;
  shell = installFakeShell('main', testPageSettings('https://api.vellora.test') as Record<string, unknown>);
  bridgeHttp({
    ...shell,
    on(cmd, handler) {
      shell.on(cmd, (args) => {
        if (cmd !== 'plugin:http|fetch') return handler(args);
        const clientConfig = args.clientConfig as { url: string };
        const url = clientConfig.url.startsWith(BRONTESK_SERVICE)
          ? clientConfig.url.replace(BRONTESK_SERVICE, bronteskUp === 'hung' ? hungOrigin : bronteskUp ? bronteskOrigin : closedOrigin)
          : clientConfig.url;
        return handler({ ...args, clientConfig: { ...clientConfig, url } });
      });
    },
  });
  shell.on('launch_program', (args) => {
    if (typeof args.path !== 'string') throw 'invalid args `path` for command `launch_program`: missing field `path`';
    const failure = launchFailure?.(args);
    if (failure) throw failure;
    return null;
  });
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});
afterEach(() => {
  vi.useRealTimers();
  toaster.remove();
});

let setState: ((s: GlobalState) => void) | null = null;
function Controller() {
  const { setState: set } = useGlobalState();
  setState = (next) => set((current) => ({ ...current, ...next }));
  return null;
}

function mount(value: GlobalState) {
  return render(
    <UiProvider attribute="class" defaultTheme="light">
      <GlobalStateProvider value={value}>
        <Controller />
        <LaunchButtons domain={domain} projectInfo={project} />
        <Toaster />
      </GlobalStateProvider>
    </UiProvider>,
  );
}

const signedIn = (extra: GlobalState = {}): GlobalState => ({
  config: config(),
  username: 'test.user@example.com',
  cognitoUserSession: session('one'),
  appsUpdateStates: { ...upToDate },
  ...extra,
});

const launches = () => shell.callsOf('launch_program').map((c) => c.args);

function expectedArgs(s: CognitoUserSession, environment: 'production' | 'test', username = 'test.user@example.com') {
  const keys = testPageSettings('https://api.vellora.test').cloudKeys![environment]!;
  const [access, id, refresh] = tokensOf(s);
  return [
    '--access-token', access,
    '--id-token', id,
    '--refresh-token', refresh,
    '--region', keys.REGION,
    '--user-pool-id', keys.USERPOOL_ID,
    '--identity-pool-id', keys.IDENTITYPOOL_ID,
    '--client-app-id', keys.CLIENT_APP_ID,
    '--username', username,
    '--base-url', keys.BASE_URL,
    '--cache-path', '/data/Vellora/domains',
    '--domain-id', 'd-0001',
    '--project-id', 'p-0002',
  ];
}

describe('the launch argument list', () => {
  it.each(['production', 'test'] as const)('for the %s environment: 24 entries in their order', async (environment) => {
    const s = session('one');
    const args = await getCommandLineArgs(s, 'test.user@example.com', config(environment), domain, project);
    expect(args).toHaveLength(24);
    expect(args).toEqual(expectedArgs(s, environment));
  });

  it('an environment without keys gives no list', async () => {
    await expect(getCommandLineArgs(session('one'), 'a@b.c', config('staging'), domain, project)).rejects.toThrow(/staging/);
  });
});

describe('LaunchButtons', () => {
  it.each([
    { what: 'Admin Mode off shows only "Start"', preferences: undefined, buttons: ['Start'] },
    { what: 'Admin Mode on shows "Start" and "Edit"', preferences: { ui_adminmode: true }, buttons: ['Start', 'Edit'] },
  ])('$what', async ({ preferences, buttons }) => {
    mount(signedIn({ preferences }));
    await act(async () => {});
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('renders nothing without a configuration', async () => {
    const { container } = mount(signedIn({ config: undefined, preferences: { ui_adminmode: true } }));
    await act(async () => {});
    expect(container.querySelectorAll('button')).toHaveLength(0);
  });

  it.each([
    { what: 'installed and up to date', apps: APPS, states: upToDate, disabled: false },
    { what: 'not installed', apps: APPS.filter((a) => a.name !== 'Lumivar'), states: upToDate, disabled: true },
    { what: 'installed but updating', apps: APPS, states: { ...upToDate, Lumivar: 'UPDATING' }, disabled: true },
    { what: 'installed, update available', apps: APPS, states: { ...upToDate, Lumivar: 'UPDATE_AVAILABLE' }, disabled: true },
    { what: 'installed, no states known yet', apps: APPS, states: undefined, disabled: true },
  ] as { what: string; apps: typeof APPS; states: GlobalState['appsUpdateStates']; disabled: boolean }[])('"Start" for Lumivar $what: disabled $disabled', async ({ apps, states, disabled }) => {
    mount(signedIn({ config: config('production', apps), appsUpdateStates: states }));
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Start' }).hasAttribute('disabled')).toBe(disabled);
  });

  it('"Start" runs Lumivar with the session\'s list, says "Starting..." for 5 seconds, and logs no token', async () => {
    const s = session('one');
    mount(signedIn({ cognitoUserSession: s }));
    await act(async () => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start' })));
    // Only promises settle here: the clock stands still until we move it.
    await act(async () => {
      for (let i = 0; i < 100 && launches().length === 0; i++) await Promise.resolve();
    });
    expect(launches()[0]).toEqual({ path: '/data/Vellora/Lumivar/1.0.0/Lumivar.exe', args: expectedArgs(s, 'production') });
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeTruthy();
    // "Starting..." does not block a second start.
    expect(screen.getByRole('button', { name: 'Starting...' }).hasAttribute('disabled')).toBe(false);
    await act(async () => vi.advanceTimersByTime(4999));
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();

    expect(lines).toContain('info: -------------> [UserAction] [LaunchButtons] Starting Lumivar - dID(d-0001) pID(p-0002)');
    expect(lines).toContain('info: [LaunchButtons] Started application - Lumivar');
    const shown = lines.find((l) => l.startsWith('debug: [LaunchButtons] updateArgsAndLaunchLumivar() Command Line Args: '))!;
    expect(shown).toBe(
      'debug: [LaunchButtons] updateArgsAndLaunchLumivar() Command Line Args: --access-token --id-token --refresh-token ' +
        expectedArgs(s, 'production').slice(6).join(' '),
    );
    const launchLine = lines.find((l) => l.startsWith('debug: [LaunchButtons] launchProgram() - appName: Lumivar'))!;
    expect(launchLine).toContain(' - app_path: /data/Vellora/Lumivar/1.0.0/Lumivar.exe - args: --access-token,--id-token,--refresh-token,--region,');
    for (const token of tokensOf(s)) expect(lines.filter((l) => l.includes(token))).toEqual([]);
  });

  it('after a token refresh the next start carries the new tokens', async () => {
    mount(signedIn());
    await act(async () => {});
    const fresh = session('two');
    await act(async () => setState!({ cognitoUserSession: fresh }));
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(launches()).toHaveLength(1));
    expect(launches()[0].args).toEqual(expectedArgs(fresh, 'production'));
  });

  it.each([
    // A user without an "email" attribute signs in with the empty text as name.
    { what: 'the empty text as user name', state: { username: '' }, button: 'Start', app: 'Lumivar', username: '' },
    { what: 'the empty text as user name', state: { username: '' }, button: 'Edit', app: 'Kestril', username: '' },
    { what: 'no user name', state: { username: undefined }, button: 'Start', app: 'Lumivar', username: undefined },
    { what: 'no session', state: { cognitoUserSession: undefined }, button: 'Edit', app: 'Kestril', username: undefined },
  ])('$button with $what: $app starts with the whole list, or with none nothing starts', async ({ state, button, app, username }) => {
    const s = session('one');
    mount(signedIn({ cognitoUserSession: s, preferences: { ui_adminmode: true }, ...state }));
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: button }));
    if (username !== undefined) {
      await waitFor(() => expect(lines).toContain(`info: [LaunchButtons] Started application - ${app}`));
      expect(launches()).toEqual([{ path: `/data/Vellora/${app}/1.0.0/${app}.exe`, args: expectedArgs(s, 'production', username) }]);
    } else {
      await waitFor(() => expect(screen.getByText(`Could not start ${app}`)).toBeTruthy());
      expect(screen.getByText('Its command line could not be built')).toBeTruthy();
      expect(lines).toContain(`error: [LaunchButtons] Failed to start app - ${app}`);
      expect(launches()).toEqual([]);
      expect(screen.getByRole('button', { name: button })).toBeTruthy();
    }
  });

  it.each([
    { what: 'Brontesk not running: it is started with "start", then Kestril', up: false, starts: ['Brontesk', 'Kestril'] },
    { what: 'Brontesk running: only Kestril starts', up: true, starts: ['Kestril'] },
    { what: 'another service on its port: Brontesk is started, then Kestril', up: true, body: '<html>other</html>', starts: ['Brontesk', 'Kestril'] },
  ])('"Edit" with $what', async ({ up, body, starts }) => {
    bronteskUp = up;
    if (body !== undefined) bronteskBody = body;
    const started = starts.length > 1;
    const s = session('one');
    mount(signedIn({ cognitoUserSession: s, preferences: { ui_adminmode: true } }));
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(launches()).toHaveLength(starts.length), { timeout: WAIT_MS });
    expect(launches().map((a) => String(a.path).split('/').pop())).toEqual(starts.map((n) => `${n}.exe`));
    if (started) expect(launches()[0].args).toEqual(['start']);
    expect(launches().at(-1)!.args).toEqual(expectedArgs(s, 'production'));
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeTruthy();
    expect(lines).toContain(
      'debug: [LaunchButtons] updateArgsAndLaunchKestril() Command Line Args: --access-token --id-token --refresh-token ' +
        expectedArgs(s, 'production').slice(6).join(' '),
    );
    for (const token of tokensOf(s)) expect(lines.filter((l) => l.includes(token))).toEqual([]);
    expect(
      lines.includes(
        !started
          ? 'info: [LaunchButtons] <LaunchButtons> ensureRunningBrontesk() Brontesk is running'
          : 'info: [LaunchButtons] <LaunchButtons> ensureBronteskRunning() Brontesk not running, starting it...',
      ),
    ).toBe(true);
  });

  it('"Edit" with a process on Brontesk\'s port that accepts and never answers: after 3 seconds Brontesk and Kestril start, and "Edit" is back 5 seconds later', async () => {
    bronteskUp = 'hung';
    mount(signedIn({ preferences: { ui_adminmode: true } }));
    await act(async () => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Edit' })));
    await untilReal(() => hungRequests === 1);
    await act(async () => vi.advanceTimersByTime(2999));
    // Requests and their failures travel on the real clock: give them time to come back.
    await act(() => new Promise<void>((r) => realSetTimeout(r, 200)));
    expect(launches()).toEqual([]);
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    await untilReal(() => launches().length === 2);
    expect(launches().map((a) => [String(a.path).split('/').pop(), a.args === undefined ? [] : (a.args as string[]).length])).toEqual([
      ['Brontesk.exe', 1],
      ['Kestril.exe', 24],
    ]);
    expect(lines).toContain('info: [LaunchButtons] <LaunchButtons> ensureBronteskRunning() Brontesk not running, starting it...');
    expect(lines.some((l) => l.startsWith('debug: [LaunchButtons] <LaunchButtons> ensureBronteskRunning() Error: TimeoutError'))).toBe(true);
    // The 5 seconds count from Kestril's start.
    await act(async () => vi.advanceTimersByTime(4999));
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Edit' })).toBeTruthy();
  });

  it('"Edit" with Brontesk not installed shows that failure and still starts Kestril', async () => {
    bronteskUp = false;
    mount(signedIn({ config: config('production', APPS.filter((a) => a.name !== 'Brontesk')), preferences: { ui_adminmode: true } }));
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(screen.getByText('Could not start Brontesk')).toBeTruthy(), { timeout: WAIT_MS });
    await waitFor(() => expect(launches().filter((a) => a.path === '/data/Vellora/Kestril/1.0.0/Kestril.exe')).toHaveLength(1));
    expect(lines).toContain('error: [LaunchButtons] Failed to start app - Brontesk');
  });

  it('a start that the native side refuses is shown, naming the application', async () => {
    launchFailure = () => 'There is no Vellora executable in the provided path';
    mount(signedIn());
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(screen.getByText('Could not start Lumivar')).toBeTruthy());
    expect(screen.getByText('There is no Vellora executable in the provided path')).toBeTruthy();
    expect(lines).toContain('error: [LaunchButtons] Failed to start app - Lumivar');
    expect(lines).toContain(
      'debug: [LaunchButtons] <LaunchButtons> launchProgram().invoke("launch_program").catch() Message: There is no Vellora executable in the provided path',
    );
  });
});

describe('shutdownBrontesk', () => {
  const notFound = 'info: [bronteskApi] Could not find a running instance of Brontesk';

  it('asks a running Brontesk to end: a POST to /events/shutdown with JSON headers and no body', async () => {
    await shutdownBrontesk();
    expect(serviceRequests).toEqual([
      { method: 'POST', url: '/events/shutdown', accept: 'application/json', contentType: 'application/json', body: '' },
    ]);
    expect(lines).toContain('trace: [bronteskApi] <bronteskApi> shutdownBrontesk()');
    expect(lines).not.toContain(notFound);
  });

  it.each([
    { what: 'nothing listens', up: false, body: '' },
    { what: 'the answer is not JSON', up: true, body: '<html>another service</html>' },
  ])('never rejects and says it found no Brontesk when $what', async ({ up, body }) => {
    bronteskUp = up;
    bronteskBody = body;
    await expect(shutdownBrontesk()).resolves.toBeUndefined();
    expect(lines).toContain(notFound);
  });
});
