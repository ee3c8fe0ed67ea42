import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { toaster } from '../../shared/toaster';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type Reply, type SigningServer } from '../../test/signingServer';
import type { GlobalState } from '../GlobalState';
import { captureLog, chooseMenuItem, mountPage, signedInState } from '../../test/testkit';
import { Domain } from './Domain';

// The Modules page against a real HTTP server that checks every request's signature: replies of
// the module list that are no list, and the delete question (every way of closing it, and "Yes").

// A case makes up to three waits (the card, the question, its end) and the menu's steps, and its
// bound lies beyond them all, so that a step that never comes fails as itself and names itself
// rather than the case running out. The longest wait, the first card with the file's first draw of
// the UI kit, takes 1.7 s on a busy two-core machine, a whole case at most 4.5 s.
const WAIT_MS = 15_000;
configure({ asyncUtilTimeout: WAIT_MS });
vi.setConfig({ testTimeout: 3 * WAIT_MS + 15_000 });

const DOMAIN: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
const MODULES: ProjectRecord[] = [
  { projectId: 'p-1', projectName: 'Assembly Line', projectDescription: '', projectOwner: 'sub-me', domainId: 'd-1', scenes: [] },
];

let server: SigningServer;
let shell: FakeShell;
let lines: string[];
// The list cases have a domain of their own: a reload that a case before them left under way asks
// for the other one's list.
const LIST_DOMAIN: DomainRecord = { ...DOMAIN, domainId: 'd-list' };
const LIST_REQUEST = '/test-api/user/project?domainId=d-list';
/** The answers to the next requests for LIST_DOMAIN's modules, in order; after them, MODULES. */
let moduleReplies: Reply[];

beforeAll(async () => {
  server = await startSigningServer();
  server.respond = (request) =>
    request.method === 'GET' && request.url.startsWith('/test-api/user/project?')
      ? ((request.url === LIST_REQUEST && moduleReplies.shift()) || { status: 200, body: JSON.stringify(MODULES) })
      : undefined;
});
afterAll(() => server.close());

beforeEach(() => {
  lines = captureLog();
  moduleReplies = [];
  server.received.length = 0;
  server.reply = { status: 200, body: '{}' };
  shell = installFakeShell('main', testPageSettings(server.origin) as Record<string, unknown>);
  bridgeHttp(shell);
  shell.on('clear_project_cache', () => null);
});
afterEach(() => toaster.remove());

const signedIn = (): GlobalState =>
  signedInState({ preferences: { ui_adminmode: true }, credentials: TEST_CREDENTIALS as unknown as GlobalState['credentials'] });

const deletes = () => server.received.filter((r) => r.method === 'DELETE');
const question = () => screen.queryByRole('alertdialog');
// The kit's dismissal listens from the frame after the dialog has opened.
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 50)));

async function askToDelete() {
  mountPage(<Domain domain={DOMAIN} handleUpdateDomainsAndProjects={() => {}} />, signedIn(), '/dashboard/d-1');
  const card = await waitFor(() => {
    const found = document.querySelector<HTMLElement>('[data-project-id="p-1"]');
    expect(found).not.toBeNull();
    return found!;
  });
  await chooseMenuItem(within(card).getByRole('button', { name: 'Project menu' }), /Delete/);
  await waitFor(() => expect(question()).not.toBeNull());
  expect(within(question()!).getByText('Delete module')).toBeTruthy();
  expect(within(question()!).getByText('Assembly Line')).toBeTruthy();
  await settle();
}

describe('the delete question', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['a click outside it', () => fireEvent.pointerDown(document.querySelector('[data-scope=dialog][data-part=positioner]')!)],
    ['its close button', () => fireEvent.click(within(question()!).getByRole('button', { name: 'Close' }))],
    ['"Cancel"', () => fireEvent.click(within(question()!).getByRole('button', { name: 'Cancel' }))],
  ])('is an alert dialog that %s closes without deleting', async (_how, close) => {
    await askToDelete();
    await act(async () => close());
    await settle();
    await waitFor(() => expect(question()).toBeNull());
    expect(deletes()).toEqual([]);
  });

  it('"Yes" closes it and deletes the module', async () => {
    await askToDelete();
    fireEvent.click(within(question()!).getByRole('button', { name: 'Delete module' }));
    await waitFor(() => expect(screen.getByText('Module deleted')).toBeTruthy());
    expect(question()).toBeNull();
    expect(deletes().map((r) => [r.url, r.signature])).toEqual([['/test-api/domain/project?projectId=p-1', 'valid']]);
  });
});

let handDomain: (d: DomainRecord) => void = () => {};
function Host() {
  const [domain, setDomain] = useState(LIST_DOMAIN);
  handDomain = setDomain;
  return <Domain domain={domain} handleUpdateDomainsAndProjects={() => {}} />;
}

describe('the module list', () => {
  it.each([
    { what: 'a 204 without a body', status: 204, body: '' },
    { what: 'a JSON null', status: 200, body: 'null' },
    { what: 'an object', status: 200, body: '{"projects":[]}' },
  ])('$what is a failed load: no placeholders stay, and the next load shows the list', async ({ status, body }) => {
    moduleReplies.push({ status, body });
    mountPage(<Host />, signedIn(), '/dashboard/d-list');
    await waitFor(() => expect(screen.getByText('Modules could not be loaded')).toBeTruthy());
    expect(screen.queryAllByTestId('project-skeleton')).toHaveLength(0);
    expect(lines).toContain('error: [Projects] Failed to get modules - dID(d-list)');
    expect(lines).toContain('debug: [Projects] getProjects() replied without a list');

    await act(async () => handDomain({ ...LIST_DOMAIN }));
    await waitFor(() => expect(document.querySelector('[data-project-id="p-1"]')).not.toBeNull());
    expect(server.received.filter((r) => r.url === LIST_REQUEST).map((r) => r.signature)).toEqual(['valid', 'valid']);
  });
});
