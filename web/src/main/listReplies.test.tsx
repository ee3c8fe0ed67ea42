import { configure, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../cloud/records';
import { toaster } from '../shared/toaster';
import { installFakeShell } from '../test/fakeShell';
import { bridgeHttp } from '../test/httpBridge';
import { testPageSettings } from '../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type SigningServer } from '../test/signingServer';
import { captureLog, makeCredentials, mountPage, signedInState } from '../test/testkit';
import { Dashboard } from './dashboard/Dashboard';
import type { GlobalState } from './GlobalState';
import { Domain } from './modules/Domain';
import { ShareProject } from './sharing/ShareProject';

// The three lists the pages read (domains, modules, collaborators) with entries of the wrong
// shape, from a real HTTP server through the pages' own requests: the entries that lack a text
// field the page reads are dropped with a Warn line naming the list, and the page shows the rest.

const WAIT_MS = 15_000;
configure({ asyncUtilTimeout: WAIT_MS });

const DOMAIN: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
const MODULE = (projectId: string, projectName: string): ProjectRecord => ({
  projectId,
  projectName,
  projectOwner: 'sub-me',
  domainId: 'd-1',
  scenes: [],
});
const COLLABORATOR = (email: string, userId: string): CollaboratorRecord => ({ email, userId });

let server: SigningServer;
/** The body the server answers the page's list request with. */
let listBody: string;
let lines: string[];

beforeAll(async () => {
  server = await startSigningServer();
  server.respond = (request) => (request.method === 'GET' ? { status: 200, body: listBody } : undefined);
});
afterAll(() => server.close());

beforeEach(() => {
  lines = captureLog();
  server.received.length = 0;
  bridgeHttp(installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>));
});
afterEach(() => toaster.remove());

// Credentials good for an hour, with the keys the server knows.
const signedIn = (): GlobalState => signedInState({ credentials: Object.assign(makeCredentials(new Date(Date.now() + 3600_000)), TEST_CREDENTIALS) });

const textsOf = (selector: string) => [...document.querySelectorAll(selector)].map((el) => el.textContent);

interface ListPage {
  /** Two records of the list, as the API sends them, and the field the page shows. */
  records: [Record<string, unknown>, Record<string, unknown>];
  nameField: string;
  /** The list's log label, as the Warn line names it. */
  label: string;
  mount(): void;
  /** Whether the page has taken the reply in. */
  settled(): boolean;
  /** The names the page shows. */
  shown(): (string | null)[];
}

const PAGES: Record<string, ListPage> = {
  'the Modules page': {
    records: [MODULE('p-1', 'Assembly Line'), MODULE('p-2', 'Safety Walk')],
    nameField: 'projectName',
    label: 'getProjects()',
    mount: () => mountPage(<Domain domain={DOMAIN} handleUpdateDomainsAndProjects={() => {}} />, signedIn(), '/dashboard/d-1'),
    settled: () => screen.queryAllByTestId('project-skeleton').length === 0,
    shown: () => textsOf('[data-project-id] .chakra-card__title'),
  },
  'the Dashboard': {
    records: [DOMAIN, { ...DOMAIN, domainId: 'd-2', domainName: 'Beta Lab' }],
    nameField: 'domainName',
    label: 'getDomains()',
    mount: () => mountPage(<Dashboard />, signedIn(), '/dashboard/none'),
    settled: () => screen.queryAllByTestId('domain-skeleton').length === 0,
    shown: () => textsOf('#Sidebar [data-domain-id]'),
  },
  'the share dialog': {
    records: [COLLABORATOR('owner@x.com', 'sub-me'), COLLABORATOR('b@x.com', 'sub-b')],
    nameField: 'email',
    label: 'getProjectAccess(projectId=p-1)',
    mount: () =>
      mountPage(<ShareProject domain={DOMAIN} projectInfo={MODULE('p-1', 'Assembly Line')} isOpen onClose={() => {}} />, signedIn(), '/dashboard/d-1'),
    settled: () => screen.queryByTestId('collaborators-placeholder') === null,
    shown: () => [...document.querySelectorAll('#collaborators [data-collaborator]')].map((el) => el.getAttribute('data-collaborator')),
  },
};

// What the server sends, given the page's two good records and its name field; the first good
// record, when kept, is all the page shows.
const REPLIES: { what: string; entries: (good: ListPage['records'], name: string) => unknown[]; keepsFirst: boolean }[] = [
  { what: '[null]', entries: () => [null], keepsFirst: false },
  { what: '[{}]', entries: () => [{}], keepsFirst: false },
  {
    what: 'a nameless record after a named one',
    entries: ([first, second], name) => [first, Object.fromEntries(Object.entries(second).filter(([key]) => key !== name))],
    keepsFirst: true,
  },
  { what: 'a number for a name', entries: ([first, second], name) => [{ ...second, [name]: 7 }, first], keepsFirst: true },
];

describe.each(Object.entries(PAGES))('%s', (_page, page) => {
  it.each(REPLIES)('with $what drops the entries of the wrong shape and shows the rest', async ({ entries, keepsFirst }) => {
    const reply = entries(page.records, page.nameField);
    listBody = JSON.stringify(reply);
    page.mount();
    await waitFor(() => expect(page.settled()).toBe(true));
    expect(page.shown()).toEqual(keepsFirst ? [page.records[0][page.nameField]] : []);
    expect(lines).toContain(`warn: [userApi] ${page.label} replied 1 of ${reply.length} entries without the text fields the pages read: dropped`);
    for (const request of server.received) expect(request.signature).toBe('valid');
  });
});
