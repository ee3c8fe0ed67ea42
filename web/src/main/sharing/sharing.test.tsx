import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getProjectAccess, removeProjectAccess } from '../../cloud/domainApi';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../../cloud/records';
import { postDomainAccess, postProjectAccess } from '../../cloud/userApi';
import { toaster } from '../../shared/toaster';
import { installFakeShell } from '../../test/fakeShell';
import { captureLog, flush, mountPage, signedInState } from '../../test/testkit';
import { ShareProject } from './ShareProject';

vi.mock('../../cloud/userApi', () => ({ postDomainAccess: vi.fn(), postProjectAccess: vi.fn() }));
vi.mock('../../cloud/domainApi', () => ({ getProjectAccess: vi.fn(), removeProjectAccess: vi.fn() }));

const MODULE: ProjectRecord = { projectId: 'p-1', projectName: 'Assembly Line', projectOwner: 'sub-me', domainId: 'd-1', scenes: [] };
const c = (email: string, userId: string): CollaboratorRecord => ({ email, userId });
let lines: string[];

beforeEach(() => {
  lines = captureLog();
  const shell = installFakeShell('main');
  shell.internals.metadata.pageSettings = { supportEmailAddress: 'support@vellora.example' };
  vi.mocked(postDomainAccess).mockResolvedValue({});
  vi.mocked(postProjectAccess).mockResolvedValue({});
  vi.mocked(removeProjectAccess).mockResolvedValue({});
});

afterEach(() => {
  toaster.remove();
  vi.clearAllMocks();
});


async function openShare(domainOwner: string, viewer: string) {
  const domain: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner };
  mountPage(<ShareProject domain={domain} projectInfo={MODULE} isOpen onClose={() => {}} />, signedInState({}, viewer), '/dashboard/d-1');
  await flush();
}

const entries = () =>
  [...document.querySelectorAll('#collaborators [data-collaborator]')].map((el) => ({
    text: el.textContent,
    removable: within(el as HTMLElement).queryByRole('button', { name: 'Remove collaborator from module' }) !== null,
  }));

describe('the dialog', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['a click outside', () => fireEvent.pointerDown(document.querySelector('[data-scope=dialog][data-part=positioner]')!)],
  ])('%s closes it', async (_what, act_) => {
    vi.mocked(getProjectAccess).mockResolvedValue([]);
    const onClose = vi.fn();
    const domain: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
    mountPage(<ShareProject domain={domain} projectInfo={MODULE} isOpen onClose={onClose} />, signedInState(), '/dashboard/d-1');
    await flush();
    expect(document.getElementById('share-project-dialog')).not.toBeNull();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
      act_();
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(onClose).toHaveBeenCalled();
  });
});

describe('collaborators', () => {
  it.each([
    ['the viewer owns the domain', 'sub-me', ' owner@x.com (You)'],
    ['somebody else owns the domain', 'sub-else', ' owner@x.com'],
  ])('owner first without a remove control; %s', async (_what, viewer, ownerText) => {
    vi.mocked(getProjectAccess).mockResolvedValue([c('b@x.com', 'sub-b'), c('owner@x.com', 'sub-me'), c('a@x.com', 'sub-a')]);
    await openShare('sub-me', viewer);
    expect(entries()).toEqual([
      { text: ownerText, removable: false },
      { text: 'b@x.com', removable: true },
      { text: 'a@x.com', removable: true },
    ]);
  });

  it('revokes after "Yes" and shows the reloaded list', async () => {
    vi.mocked(getProjectAccess)
      .mockResolvedValueOnce([c('owner@x.com', 'sub-me'), c('b@x.com', 'sub-b')])
      .mockResolvedValueOnce([c('owner@x.com', 'sub-me')]);
    await openShare('sub-me', 'sub-me');
    fireEvent.click(screen.getByRole('button', { name: 'Remove collaborator from module' }));
    await flush();
    expect(screen.getByText('Revoke access?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove collaborator' }));
    await flush();
    expect(removeProjectAccess).toHaveBeenCalledWith(expect.anything(), 'p-1', 'sub-b', 'test');
    expect(entries()).toEqual([{ text: ' owner@x.com (You)', removable: false }]);
    expect(screen.getByText('b@x.com access has been revoked.')).toBeTruthy();
  });
});

describe('inviting', () => {
  const field = () => document.getElementById('email') as HTMLInputElement;
  const share = () => screen.getByRole('button', { name: 'Share' }) as HTMLButtonElement;
  const type = async (text: string) => {
    await act(async () => {
      fireEvent.change(field(), { target: { value: text } });
    });
    await flush();
  };

  it.each([
    ['', true],
    ['partner', true],
    ['partner@example', true],
    ['partner@example.org', false],
  ])('%j: "Share" disabled %s', async (address, disabled) => {
    vi.mocked(getProjectAccess).mockResolvedValue([]);
    await openShare('sub-me', 'sub-me');
    await type(address);
    expect(share().disabled).toBe(disabled);
    fireEvent.submit(field().closest('form')!);
    await flush();
    expect(postDomainAccess).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it('sends both grants together, reloads the list and marks "Shared" until the next key', async () => {
    vi.mocked(getProjectAccess).mockResolvedValueOnce([c('owner@x.com', 'sub-me')]).mockResolvedValueOnce([c('owner@x.com', 'sub-me'), c('partner@example.org', 'sub-p')]);
    await openShare('sub-me', 'sub-me');
    await type('partner@example.org');
    fireEvent.click(share());
    await flush();
    expect(postDomainAccess).toHaveBeenCalledWith(expect.anything(), { email: 'partner@example.org', domainId: 'd-1' }, 'test');
    expect(postProjectAccess).toHaveBeenCalledWith(expect.anything(), { email: 'partner@example.org', projectId: 'p-1' }, 'test');
    expect(entries().map((e) => e.text)).toEqual([' owner@x.com (You)', 'partner@example.org']);
    expect(screen.getByText('Collaborator invitation sent.')).toBeTruthy();
    expect(field().value).toBe('');
    expect(screen.getByTestId('shared-mark')).toBeTruthy();
    fireEvent.keyUp(field(), { key: 'a' });
    expect(screen.queryByTestId('shared-mark')).toBeNull();
  });

  it('a refused invitation names the support address, empties the field and keeps no mark', async () => {
    vi.mocked(getProjectAccess).mockResolvedValue([]);
    vi.mocked(postProjectAccess).mockRejectedValueOnce(new Error('404'));
    await openShare('sub-me', 'sub-me');
    await type('nobody.here@example.net');
    fireEvent.click(share());
    await flush();
    expect(screen.getByText('Invitation could not be sent')).toBeTruthy();
    expect(
      screen.getByText(
        'The provided email address is not registered with Vellora. Please ensure the recipient has an account, or contact support@vellora.example for assistance.',
      ),
    ).toBeTruthy();
    expect(field().value).toBe('');
    expect(screen.queryByTestId('shared-mark')).toBeNull();
    expect(lines).toContain('error: [InviteCollaboratorForm] Failed to invite collaborator - "nobody.here@example.net"');
  });
});
