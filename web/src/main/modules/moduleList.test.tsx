import { act, configure, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { toaster } from '../../shared/toaster';
import { installFakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type SigningServer } from '../../test/signingServer';
import { captureLog, mountPage, signedInState } from '../../test/testkit';
import type { GlobalState } from '../GlobalState';
import { Domain } from './Domain';

// The Modules page's list against a real HTTP server, through the real REST client: whatever
// the server answers, the page ends up with a list or with a failed load.

const WAIT_MS = 45000;
configure({ asyncUtilTimeout: WAIT_MS });

const DOMAIN: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
const MODULE: ProjectRecord = { projectId: 'p-1', projectName: 'Assembly Line', projectOwner: 'sub-me', domainId: 'd-1', scenes: [] };

let server: SigningServer;
let lines: string[];

beforeAll(async () => {
  server = await startSigningServer();
});
afterAll(() => server.close());

beforeEach(() => {
  lines = captureLog();
  server.received.length = 0;
  bridgeHttp(installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>));
});
afterEach(() => toaster.remove());

let handDomain: (d: DomainRecord) => void = () => {};
function Host() {
  const [domain, setDomain] = useState(DOMAIN);
  handDomain = setDomain;
  return <Domain domain={domain} handleUpdateDomainsAndProjects={() => {}} />;
}

const moduleRequests = () => server.received.filter((r) => r.url.startsWith('/test-api/user/project?'));
const cards = () => [...document.querySelectorAll('[data-project-id]')].map((c) => c.getAttribute('data-project-id'));

describe('Modules page: a reply that is no list', () => {
  it.each([
    { what: 'a 204 without a body', status: 204, body: '' },
    { what: 'a JSON null', status: 200, body: 'null' },
    { what: 'an object', status: 200, body: '{"projects":[]}' },
  ])('$what is a failed load: no placeholders stay, and the next load shows the list', async ({ status, body }) => {
    server.reply = { status, body };
    const credentials = TEST_CREDENTIALS as unknown as NonNullable<GlobalState['credentials']>;
    mountPage(<Host />, signedInState({ credentials }), '/dashboard/d-1');
    await waitFor(() => expect(screen.getByText('Modules could not be loaded')).toBeTruthy());
    expect(screen.queryAllByTestId('project-skeleton')).toHaveLength(0);
    expect(lines).toContain('error: [Projects] Failed to get modules - dID(d-1)');
    expect(lines).toContain('debug: [Projects] getProjects() replied without a list');

    server.reply = { status: 200, body: JSON.stringify([MODULE]) };
    await act(async () => handDomain({ ...DOMAIN }));
    await waitFor(() => expect(cards()).toEqual(['p-1']));
    expect(moduleRequests()).toHaveLength(2);
    expect(moduleRequests().map((r) => r.signature)).toEqual(['valid', 'valid']);
  });
});
