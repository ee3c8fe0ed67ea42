import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppName } from '../main/types';
import { installFakeShell } from '../test/fakeShell';
import { bridgeHttp } from '../test/httpBridge';
import { testPageSettings } from '../test/pageSettings';
import { startUpdateServer, type UpdateServer } from '../test/updateServer';
import { getUpdateInfo, isNewerVersion } from './updaterApi';

let server: UpdateServer;
let lines: string[];

beforeAll(async () => {
  server = await startUpdateServer();
});
afterAll(() => server.close());

beforeEach(() => {
  server.received.length = 0;
  for (const key of Object.keys(server.offers)) delete server.offers[key];
  const shell = installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>);
  bridgeHttp(shell);
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});

describe('isNewerVersion', () => {
  it.each([
    ['1.2.9', '1.2.10', true],
    ['1.2.10', '1.2.9', false],
    ['1.9.9', '2.0.0', true],
    ['2.0.0', '1.99.99', false],
    ['1.2.3', '1.2.3', false],
    ['01.2.3', '1.2.3', false],
    ['', '1.0.0', true],
    ['0.0.0', '0.0.0', false],
    ['not a version', '0.0.1', true],
    ['1.2.3.4', '1.0.0', true],
    ['1.0.0', '1.2', false],
    ['', '1.2', false],
    ['1.0.0', 'v2.0.0', false],
    ['1.0.0', '2.0.0-beta', false],
    ['1.0.0', ' 2.0.0', false],
    ['9007199254740993.0.0', '9007199254740992.0.1', false],
  ])('installed %j, offered %j: %s', (installed, offered, newer) => {
    expect(isNewerVersion(installed, offered)).toBe(newer);
  });
});

describe('getUpdateInfo', () => {
  it.each([
    [AppName.Kestril, 'production', '/api/updater/kestril/win64/0.1.0'],
    [AppName.Lumivar, 'production', '/api/updater/lumivar/win64/0.1.0'],
    [AppName.Brontesk, 'production', '/api/updater/brontesk/win64/0.1.0'],
    [AppName.Brontesk, 'test', '/test-api/updater/brontesk/win64/0.1.0'],
  ])('%s in %s asks %s and resolves to the reply', async (name, environment, path) => {
    server.offerAll('1.4.2');
    const info = await getUpdateInfo(name, environment);
    expect(server.received).toEqual([path]);
    expect(info).toEqual({ url: `${server.origin}/downloads/${name}-1.4.2.zip`, version: '1.4.2' });
    expect(lines).toContain(`debug: [updaterApi] getUpdateInfo() - appName: ${name}\n url: ${server.origin}${path}`);
  });

  it.each([
    ['null', 'Failed to fetch update info'],
    ['false', 'Failed to fetch update info'],
    ['0', 'Failed to fetch update info'],
    ['""', 'Failed to fetch update info'],
    ['', 'Failed to fetch update info'],
  ])('a reply of %j fails with %j and logs both error lines', async (body, message) => {
    server.offers.lumivar = { body };
    await expect(getUpdateInfo(AppName.Lumivar, 'production')).rejects.toThrow(message);
    expect(lines).toContain('error: [updaterApi] getUpdateInfo() - No update info received for Lumivar');
    expect(lines).toContain(`error: [updaterApi] getUpdateInfo() - error fetching update info for Lumivar: Error: ${message}`);
  });

  it('an error status and an environment without keys fail, each logged', async () => {
    server.offers.kestril = { status: 503, body: { message: 'down' } };
    await expect(getUpdateInfo(AppName.Kestril, 'production')).rejects.toThrow('503');
    expect(lines).toContain('error: [updaterApi] getUpdateInfo() - error fetching update info for Kestril: Error: 503');

    await expect(getUpdateInfo(AppName.Kestril, 'staging')).rejects.toThrow(/staging/);
    expect(server.received).toEqual(['/api/updater/kestril/win64/0.1.0']);
  });
});
