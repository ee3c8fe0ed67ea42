import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getCognitoUser, signOut } from '../../cloud/cognito';
import { patchDomain } from '../../cloud/domainApi';
import type { DomainRecord } from '../../cloud/records';
import { getDomains, getProjects } from '../../cloud/userApi';
import { toaster } from '../../shared/toaster';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import { Dashboard } from './Dashboard';
import { captureLog, chooseMenuItem, flush, mountPage, probe, signedInState as signedIn } from '../../test/testkit';

vi.mock('../../cloud/cognito', () => ({ getCognitoUser: vi.fn(), signOut: vi.fn(), getCognitoIdentityCredentials: vi.fn() }));
vi.mock('../../cloud/userApi', () => ({ getDomains: vi.fn(), getProjects: vi.fn() }));
vi.mock('../../cloud/domainApi', () => ({ patchDomain: vi.fn() }));

let shell: FakeShell;
let lines: string[];

const domain = (domainId: string, domainName: string, domainOwner: string, extra = {}): DomainRecord => ({
  domainId,
  domainName,
  domainOwner,
  ...extra,
});
const DOMAINS = [
  domain('d-z', 'Zeta Shared', 'sub-other'),
  domain('d-e', 'Émile Studio', 'sub-me'),
  domain('d-b', 'beta Lab', 'sub-me', { region: 'eu', createdAt: '2024-05-01' }),
  domain('d-d', 'Delta Yard', 'sub-me'),
  domain('d-p', 'Beta Partners', 'sub-other'),
];

beforeEach(() => {
  lines = captureLog();
  shell = installFakeShell('main');
  shell.internals.metadata.pageSettings = {
    devUserEmailDomains: ['vellora.com', 'vellora.dev', 'vellora-labs.com'],
    analyticsPortalUrl: 'https://analytics.vellora.example/',
    contactFormUrl: 'https://www.vellora.example/contact?src=launcher#contact-form',
  };
  vi.mocked(getCognitoUser).mockReturnValue(null);
  vi.mocked(signOut).mockImplementation(() => {});
  vi.mocked(getDomains).mockResolvedValue(DOMAINS);
  vi.mocked(getProjects).mockResolvedValue([]);
  vi.mocked(patchDomain).mockResolvedValue({});
});

afterEach(() => {
  toaster.remove();
  vi.clearAllMocks();
});

const rows = (section: string) =>
  [...document.querySelectorAll(`#${section} [data-domain-id]`)].map((el) => el.textContent);

describe('dashboard frame', () => {
  it('lists own and shared domains apart, each sorted by the locale-aware comparison', async () => {
    mountPage(<Dashboard />, signedIn());
    await flush();
    expect(rows('MyDomainsSection')).toEqual(['beta Lab', 'Delta Yard', 'Émile Studio']);
    expect(rows('OtherDomainsSection')).toEqual(['Beta Partners', 'Zeta Shared']);
    expect(getDomains).toHaveBeenCalledWith(expect.anything(), 'test');
    expect(lines).toContain('info: [Dashboard] Success: Domains updated (5)');
    // Shared domains never get the options menu, also in Admin Mode.
    expect(within(document.getElementById('OtherDomainsSection')!).queryByRole('button', { name: 'Options' })).toBeNull();
  });

  it('places the content column beside the sidebar, not under it', async () => {
    mountPage(<Dashboard />, signedIn());
    await flush();
    const sidebarWidth = getComputedStyle(document.getElementById('sidebar_wrapper')!).width;
    expect(sidebarWidth).toMatch(/^var\(--chakra-sizes-app-sidebar-width\)$/);
    expect(getComputedStyle(document.getElementById('dashboard_content')!).marginLeft).toBe(sidebarWidth);
  });

  it.each([
    ['a refusal', () => vi.mocked(getDomains).mockRejectedValueOnce(new Error('403'))],
    // What the reply's check lets through must still not be stored half-made.
    ['a list that cannot be split', () => vi.mocked(getDomains).mockResolvedValueOnce([null as unknown as DomainRecord])],
  ])('keeps the placeholders while the first load fails (%s)', async (_what, arrange) => {
    arrange();
    mountPage(<Dashboard />, signedIn());
    await flush();
    expect(lines).toContain('error: [Dashboard] Failed to get domains');
    expect(screen.getAllByTestId('domain-skeleton')).toHaveLength(3);
    expect(rows('MyDomainsSection')).toEqual([]);
  });

  it('without any domain: an empty own section and no shared section', async () => {
    vi.mocked(getDomains).mockResolvedValueOnce([]);
    mountPage(<Dashboard />, signedIn());
    await flush();
    expect(screen.queryAllByTestId('domain-skeleton')).toHaveLength(0);
    expect(document.getElementById('MyDomainsSection')!.children).toHaveLength(0);
    expect(document.getElementById('OtherDomainsSection')).toBeNull();
  });

  it('gives each domain a Modules page of its own: a load still under way for the last one never fills the next', async () => {
    const card = (projectId: string, domainId: string) => ({ projectId, projectName: projectId, projectOwner: 'sub-me', domainId, scenes: [] });
    let releaseBeta: (list: ReturnType<typeof card>[]) => void = () => {};
    vi.mocked(getProjects).mockImplementation((_credentials, domainId) =>
      domainId === 'd-b' ? new Promise((resolve) => (releaseBeta = resolve)) : Promise.resolve([card('p-delta', domainId)]),
    );
    mountPage(<Dashboard />, signedIn());
    await flush();
    fireEvent.click(document.querySelector('[data-domain-id="d-b"]')!);
    await flush();
    expect(screen.getAllByTestId('project-skeleton')).toHaveLength(5);
    fireEvent.click(document.querySelector('[data-domain-id="d-d"]')!);
    await flush();
    await act(async () => releaseBeta([card('p-beta', 'd-b')]));
    await flush();
    expect(vi.mocked(getProjects).mock.calls.map((call) => call[1])).toEqual(['d-b', 'd-d']);
    expect(document.getElementById('Domain-vstack-start')!.textContent).toContain('Delta Yard');
    expect([...document.querySelectorAll('[data-project-id]')].map((el) => el.getAttribute('data-project-id'))).toEqual(['p-delta']);
  });

  it.each([
    ['vellora.dev address', 'devon@vellora.dev', true],
    ['other letter case', 'devon@Vellora.dev', false],
    ['customer address', 'test.user@example.com', false],
  ])('developer user flag: %s', async (_what, username, dev) => {
    mountPage(<Dashboard />, signedIn({ username }));
    await flush();
    expect(probe.state.isDevUser).toBe(dev);
  });

  it('shows the display name, "Contact Us" always and "Analytics" only in Admin Mode, both as new-window links', async () => {
    const view = mountPage(<Dashboard />, signedIn({ username: 'john.SMITH@example.com' }));
    await flush();
    expect(screen.getByTestId('user-display-name').textContent).toBe('John');
    expect(screen.queryByRole('link', { name: /Analytics/ })).toBeNull();
    const contact = screen.getByRole('link', { name: /Contact Us/ });
    expect(contact.getAttribute('href')).toBe('https://www.vellora.example/contact?src=launcher#contact-form');
    expect(contact.getAttribute('target')).toBe('_blank');
    expect(contact.getAttribute('rel')).toBe('noopener noreferrer');
    fireEvent.click(screen.getByRole('checkbox'));
    await flush();
    expect(probe.state.preferences).toEqual({ ui_adminmode: true });
    expect(screen.getByRole('link', { name: /Analytics/ }).getAttribute('target')).toBe('_blank');
    expect(lines).toContain('info: -------------> [UserAction] [SwitchUIAdminMode] Toggle admin mode - true');
    view.unmount();
  });
});

describe('renaming a domain', () => {
  async function openRename() {
    mountPage(<Dashboard />, signedIn({ preferences: { ui_adminmode: true } }));
    await flush();
    const row = document.querySelector('[data-domain-id="d-b"]')!.parentElement!;
    await chooseMenuItem(within(row).getByRole('button', { name: 'Options' }), /Rename domain/);
    return document.getElementById('newDomainName') as HTMLInputElement;
  }
  const renameButton = () => within(document.getElementById('rename-domain-dialog')!).getByRole('button', { name: 'Rename' }) as HTMLButtonElement;

  it.each([
    ['the unchanged name', null, 'beta Lab', false, false],
    ['a new name', 'Beta Lab 2', 'Beta Lab 2', true, false],
    ['leading blanks, dropped at once', '   Gamma', 'Gamma', true, false],
    ['trailing blanks', 'Gamma  ', 'Gamma  ', false, true],
    ['blanks only', '   ', '', false, false],
    ['36 characters, cut to 35', 'x'.repeat(36), 'x'.repeat(35), true, false],
  ])('%s', async (_what, typed, kept, enabled, red) => {
    const input = await openRename();
    expect(input.value).toBe('beta Lab');
    expect(input.placeholder).toBe('beta Lab');
    if (typed !== null) fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(kept);
    expect(renameButton().disabled).toBe(!enabled);
    expect(input.closest('[data-invalid]') !== null || input.hasAttribute('data-invalid')).toBe(red);
  });

  it('Enter sends the unchanged name with the whole record; the success toast and a reload follow', async () => {
    const input = await openRename();
    fireEvent.keyDown(input, { key: 'Enter' });
    await flush();
    expect(patchDomain).toHaveBeenCalledWith(
      expect.anything(),
      { domainId: 'd-b', domainName: 'beta Lab', domainOwner: 'sub-me', region: 'eu', createdAt: '2024-05-01' },
      'test',
    );
    expect(toaster.isVisible('domain-renamedd-b')).toBe(true);
    expect(screen.getByText('Domain renamed')).toBeTruthy();
    expect(getDomains).toHaveBeenCalledTimes(2);
    expect(lines).toContain('info: [Dashboard] Success:Domain renamed "beta Lab" - dID(d-b)');
    expect(document.getElementById('rename-domain-dialog')).toBeNull();
  });

  it('labels the input "New Name"; a click outside closes the dialog', async () => {
    const input = await openRename();
    expect(screen.getByLabelText('New Name')).toBe(input);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
      fireEvent.pointerDown(document.querySelector('[data-scope=dialog][data-part=positioner]')!);
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(document.getElementById('rename-domain-dialog')?.getAttribute('data-state') ?? 'closed').toBe('closed');
  });

  it('a refused rename shows "Could not rename domain" and keeps the name', async () => {
    vi.mocked(patchDomain).mockRejectedValueOnce(new Error('403'));
    const input = await openRename();
    fireEvent.change(input, { target: { value: 'Taken' } });
    fireEvent.click(renameButton());
    await flush();
    expect(screen.getByText('Could not rename domain')).toBeTruthy();
    expect(rows('MyDomainsSection')).toContain('beta Lab');
    expect(getDomains).toHaveBeenCalledTimes(1);
  });
});
