import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { toaster } from '../../shared/toaster';
import { installFakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type SigningServer } from '../../test/signingServer';
import { captureLog, makeCredentials, mountPage, signedInState } from '../../test/testkit';
import { Dashboard } from './Dashboard';

// Domain ids are the API's to choose: the sidebar's rows open the Modules page of their own
// domain whatever characters the id holds, the domains and their modules coming from a real
// HTTP server through the pages' own signed requests.

const WAIT_MS = 15_000;
configure({ asyncUtilTimeout: WAIT_MS });

// All in one list: an id the router read as a pattern would take another row's address, and one
// it read as a path (a dot segment) would lead elsewhere. The router hands a segment's "%2F" on as
// "/", as it does an encoded "/", and it matches its own "applications" in any case.
const IDS = ['a%20b', ':x', '*', 'team:alpha', 'd-plain', '..', '.', 'a/b', 'a%2Fb', '/lead', 'Applications'];
const DOMAINS: DomainRecord[] = IDS.map((domainId, i) => ({ domainId, domainName: `Domain ${i + 1}`, domainOwner: 'sub-me' }));
const moduleOf = (domainId: string): ProjectRecord => ({
  projectId: `p-${IDS.indexOf(domainId) + 1}`,
  projectName: `Module of ${domainId}`,
  projectOwner: 'sub-me',
  domainId,
  scenes: [],
});

let server: SigningServer;

beforeAll(async () => {
  server = await startSigningServer();
  server.respond = (request) => {
    const url = new URL(request.url, server.origin);
    if (url.pathname === '/test-api/user/domain') return { status: 200, body: JSON.stringify(DOMAINS) };
    const domainId = url.searchParams.get('domainId');
    if (url.pathname === '/test-api/user/project' && domainId !== null && IDS.includes(domainId)) {
      return { status: 200, body: JSON.stringify([moduleOf(domainId)]) };
    }
    return { status: 404, body: '{"message":"not found"}' };
  };
});
afterAll(() => server.close());

beforeEach(() => {
  captureLog();
  server.received.length = 0;
  bridgeHttp(installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>));
});
afterEach(() => toaster.remove());

const signedIn = () => signedInState({ credentials: Object.assign(makeCredentials(new Date(Date.now() + 3600_000)), TEST_CREDENTIALS) });

/** What the content column shows: the domain's name above "Modules" and the module cards. */
const shownPage = () => ({
  domain: document.getElementById('Domain-vstack-start')?.firstElementChild?.textContent ?? null,
  modules: [...document.querySelectorAll('[data-project-id]')].map((el) => el.getAttribute('data-project-id')),
});

describe('domain rows', () => {
  it('each row opens the Modules page of its own domain, whatever characters its id holds', async () => {
    mountPage(<Dashboard />, signedIn(), '/dashboard/applications');
    const row = (domainId: string) => [...document.querySelectorAll('#Sidebar [data-domain-id]')].find((el) => el.getAttribute('data-domain-id') === domainId);
    await waitFor(() => expect(IDS.every((id) => row(id) !== undefined)).toBe(true));

    const opened: Record<string, ReturnType<typeof shownPage> | 'no row: the dashboard is gone'> = {};
    for (const id of IDS) {
      const target = row(id);
      if (!target) {
        opened[id] = 'no row: the dashboard is gone';
        continue;
      }
      await act(async () => {
        fireEvent.click(target);
      });
      // Until the page has its list: a card, or the Modules page of no domain at all.
      await waitFor(() => expect(screen.queryAllByTestId('project-skeleton')).toHaveLength(0));
      opened[id] = shownPage();
    }
    expect(opened).toEqual(
      Object.fromEntries(DOMAINS.map((d) => [d.domainId, { domain: d.domainName, modules: [moduleOf(d.domainId).projectId] }])),
    );
    const lookups = server.received.filter((r) => r.url.startsWith('/test-api/user/project?'));
    expect(lookups.map((r) => new URL(r.url, server.origin).searchParams.get('domainId'))).toEqual(IDS);
    for (const request of lookups) expect(request.signature).toBe('valid');
  });
});
