import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../../cloud/records';
import { toaster } from '../../shared/toaster';
import { installFakeShell } from '../../test/fakeShell';
import { bridgeHttp } from '../../test/httpBridge';
import { testPageSettings } from '../../test/pageSettings';
import { startSigningServer, TEST_CREDENTIALS, type Reply, type SigningServer } from '../../test/signingServer';
import { captureLog, mountPage, signedInState } from '../../test/testkit';
import { useGlobalState, type GlobalState } from '../GlobalState';
import { ShareProject } from './ShareProject';

// The share dialog against a real HTTP server that checks every request's signature: the list
// of collaborators, its reloads, and what the user has open while they happen.

const WAIT_MS = 45000;
configure({ asyncUtilTimeout: WAIT_MS });

const DOMAIN: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
const MODULE: ProjectRecord = { projectId: 'p-1', projectName: 'Assembly Line', projectOwner: 'sub-me', domainId: 'd-1', scenes: [] };
const c = (email: string, userId: string): CollaboratorRecord => ({ email, userId });
const ok = (value: unknown): Reply => ({ status: 200, body: JSON.stringify(value) });

let server: SigningServer;
/** The answers to the next access-list requests, in order; after them, `access`. */
let accessReplies: (Reply | Promise<Reply>)[];
let access: CollaboratorRecord[];

beforeAll(async () => {
  server = await startSigningServer();
  server.respond = (request) => {
    if (request.method === 'GET' && request.url.includes('/domain/project/access?')) return accessReplies.shift() ?? ok(access);
    return undefined;
  };
});
afterAll(() => server.close());

beforeEach(() => {
  captureLog();
  server.received.length = 0;
  server.reply = { status: 200, body: '{}' };
  accessReplies = [];
  access = [c('owner@x.com', 'sub-me'), c('b@x.com', 'sub-b')];
  bridgeHttp(installFakeShell('main', { ...testPageSettings(server.origin), supportEmailAddress: 'support@vellora.example' } as Record<string, unknown>));
});
afterEach(() => toaster.remove());

const credentials = (name: string) => ({ ...TEST_CREDENTIALS, name }) as unknown as NonNullable<GlobalState['credentials']>;

let handModule: (record: ProjectRecord) => void = () => {};
let change: (update: (current: GlobalState) => GlobalState) => void = () => {};
function Host() {
  const [projectInfo, setProjectInfo] = useState(MODULE);
  handModule = setProjectInfo;
  change = useGlobalState().setState;
  return <ShareProject domain={DOMAIN} projectInfo={projectInfo} isOpen onClose={() => {}} />;
}

const accessRequests = () => server.received.filter((r) => r.method === 'GET' && r.url.includes('/domain/project/access?'));
const entries = () => [...document.querySelectorAll('#collaborators [data-collaborator]')].map((el) => el.getAttribute('data-collaborator'));
const placeholder = () => screen.queryByTestId('collaborators-placeholder');
const revokeDialog = () => screen.queryByRole('alertdialog');

async function openShare() {
  mountPage(<Host />, signedInState({ credentials: credentials('first') }), '/dashboard/d-1');
  await waitFor(() => expect(entries()).toEqual(['owner@x.com', 'b@x.com']));
}

async function openRevoke(email: string) {
  const row = document.querySelector(`#collaborators [data-collaborator="${email}"]`) as HTMLElement;
  fireEvent.click(within(row).getByRole('button', { name: 'Remove collaborator from module' }));
  await waitFor(() => expect(revokeDialog()).not.toBeNull());
  expect(within(revokeDialog()!).getByText(email)).toBeTruthy();
}

describe('the collaborator list across reloads', () => {
  it.each([
    { what: 'the module comes as a new record (a domain refresh)', step: () => handModule({ ...MODULE }), reloads: false },
    { what: 'the credentials are renewed', step: () => change((s) => ({ ...s, credentials: credentials('renewed') })), reloads: false },
    {
      what: 'the environment changes',
      step: () => change((s) => ({ ...s, config: { ...s.config!, environment: 'production' } })),
      reloads: true,
    },
  ])('when $what, an open "Revoke access?" stays open; the list reloads: $reloads', async ({ step, reloads }) => {
    await openShare();
    await openRevoke('b@x.com');
    let release: (reply: Reply) => void = () => {};
    accessReplies.push(new Promise((r) => (release = r)));

    await act(async () => step());
    if (reloads) await waitFor(() => expect(accessRequests()).toHaveLength(2));
    // While the reload is under way the list stays, and so does the dialog.
    expect(placeholder()).toBeNull();
    expect(entries()).toEqual(['owner@x.com', 'b@x.com']);
    expect(revokeDialog()).not.toBeNull();

    await act(async () => release(ok([c('owner@x.com', 'sub-me'), c('b@x.com', 'sub-b'), c('c@x.com', 'sub-c')])));
    if (reloads) await waitFor(() => expect(entries()).toEqual(['owner@x.com', 'b@x.com', 'c@x.com']));
    expect(accessRequests()).toHaveLength(reloads ? 2 : 1);
    expect(revokeDialog()).not.toBeNull();
    expect(within(revokeDialog()!).getByText('b@x.com')).toBeTruthy();
    for (const r of server.received) expect(r.signature).toBe('valid');
  });
});

describe('after a failed first load', () => {
  it.each([
    { what: 'a refusal', reply: { status: 500, body: '{"message":"down"}' } },
    // Replies that are no list fail the load too.
    { what: 'a JSON null', reply: { status: 200, body: 'null' } },
    { what: 'an object', reply: { status: 200, body: '{"collaborators":[]}' } },
  ])('($what) the list that an invitation reloads replaces the placeholder', async ({ reply }) => {
    accessReplies.push(reply);
    mountPage(<Host />, signedInState({ credentials: credentials('first') }), '/dashboard/d-1');
    await waitFor(() => expect(accessRequests()).toHaveLength(1));
    await act(async () => {});
    expect(placeholder()).not.toBeNull();

    access = [c('owner@x.com', 'sub-me'), c('partner@example.org', 'sub-p')];
    const field = document.getElementById('email') as HTMLInputElement;
    await act(async () => {
      fireEvent.change(field, { target: { value: 'partner@example.org' } });
    });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Share' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    await waitFor(() => expect(screen.getByText('Collaborator invitation sent.')).toBeTruthy());
    await waitFor(() => expect(entries()).toEqual(['owner@x.com', 'partner@example.org']));
    expect(placeholder()).toBeNull();
    expect(accessRequests()).toHaveLength(2);

    // Its entry can be revoked at once, without opening the dialog anew.
    await openRevoke('partner@example.org');
  });
});
