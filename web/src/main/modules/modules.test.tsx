import { act, fireEvent, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deleteProject, getProjectAccess, patchProject, postProject } from '../../cloud/domainApi';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { getProjects } from '../../cloud/userApi';
import { toaster } from '../../shared/toaster';
import { installFakeShell, webkitRejection, type FakeShell } from '../../test/fakeShell';
import type { GlobalState } from '../GlobalState';
import { captureLog, chooseMenuItem, flush, mountPage, signedInState } from '../../test/testkit';
import { Domain } from './Domain';
import { ProjectMenu } from './ProjectMenu';

vi.mock('../../cloud/userApi', () => ({ getProjects: vi.fn(), postDomainAccess: vi.fn(), postProjectAccess: vi.fn() }));
vi.mock('../../cloud/domainApi', () => ({
  postProject: vi.fn(),
  patchProject: vi.fn(),
  deleteProject: vi.fn(),
  getProjectAccess: vi.fn(),
  removeProjectAccess: vi.fn(),
}));

const DOMAIN: DomainRecord = { domainId: 'd-1', domainName: 'Alpha Works', domainOwner: 'sub-me' };
const project = (projectId: string, projectName: string, projectOwner = 'sub-me', projectDescription = ''): ProjectRecord => ({
  projectId,
  projectName,
  projectDescription,
  projectOwner,
  domainId: 'd-1',
  scenes: [],
});
const PROJECTS = [project('p-2', 'Safety Walk'), project('p-3', 'Guest Module', 'sub-colleague', 'Made by a colleague'), project('p-1', 'Assembly Line', 'sub-me', 'Line 3 training')];

let shell: FakeShell;
let refreshes: number;

beforeEach(() => {
  captureLog();
  shell = installFakeShell('main');
  refreshes = 0;
  vi.mocked(getProjects).mockResolvedValue(PROJECTS);
  vi.mocked(postProject).mockResolvedValue({});
  vi.mocked(patchProject).mockResolvedValue({});
  vi.mocked(deleteProject).mockResolvedValue({});
  vi.mocked(getProjectAccess).mockResolvedValue([]);
});

afterEach(() => {
  toaster.remove();
  vi.clearAllMocks();
});

// Admin Mode on: the module menus are there.
const signedIn = (extra: GlobalState = {}) => signedInState({ preferences: { ui_adminmode: true }, isDevUser: false, ...extra });

let handDomain: (d: DomainRecord) => void = () => {};
function Host() {
  const [domain, setDomain] = useState(DOMAIN);
  handDomain = setDomain;
  return <Domain domain={domain} handleUpdateDomainsAndProjects={() => (refreshes += 1)} />;
}

async function showPage(state = signedIn()) {
  mountPage(<Host />, state, '/dashboard/d-1');
  await flush();
}

const cardOf = (id: string) => document.querySelector(`[data-project-id="${id}"]`) as HTMLElement;
const menuOf = (id: string) => within(cardOf(id)).getByRole('button', { name: 'Project menu' });
const cardNames = () => [...document.querySelectorAll('[data-project-id]')].map((c) => c.getAttribute('data-project-id'));

describe('Modules page: the list', () => {
  it('sorts the cards by name and shows a description only when there is one', async () => {
    await showPage();
    expect(cardNames()).toEqual(['p-1', 'p-3', 'p-2']);
    expect(cardOf('p-1').textContent).toContain('Line 3 training');
    expect(within(cardOf('p-2')).queryAllByText(/./, { selector: '.chakra-card__description' })).toHaveLength(0);
    expect(getProjects).toHaveBeenCalledWith(expect.anything(), 'd-1', 'test');
  });

  it.each([
    ['no modules', 'No modules found', () => vi.mocked(getProjects).mockResolvedValueOnce([])],
    ['a failed first load', 'Modules could not be loaded', () => vi.mocked(getProjects).mockRejectedValueOnce(new Error('404'))],
    // What the reply's check lets through must still not leave the placeholders for good.
    [
      'a first list that cannot be sorted',
      'Modules could not be loaded',
      () => vi.mocked(getProjects).mockResolvedValueOnce([PROJECTS[0], { ...PROJECTS[1], projectName: undefined as unknown as string }]),
    ],
  ])('%s reads "%s"', async (_what, text, arrange) => {
    arrange();
    await showPage();
    expect(screen.getByText(text as string)).toBeTruthy();
    expect(screen.queryAllByTestId('project-skeleton')).toHaveLength(0);
  });

  it('after a failed first load, the next refresh tries again and shows the list', async () => {
    vi.mocked(getProjects).mockRejectedValueOnce(new Error('403'));
    await showPage();
    expect(screen.getByText('Modules could not be loaded')).toBeTruthy();
    await act(async () => handDomain({ ...DOMAIN }));
    await flush();
    expect(screen.queryByText('Modules could not be loaded')).toBeNull();
    expect(cardNames()).toEqual(['p-1', 'p-3', 'p-2']);
  });

  it('shows five placeholders only before the first list; a reload swaps the list in place and keeps an open dialog', async () => {
    let release: (list: ProjectRecord[]) => void = () => {};
    vi.mocked(getProjects).mockImplementationOnce(() => new Promise((r) => (release = r)));
    await showPage();
    expect(screen.getAllByTestId('project-skeleton')).toHaveLength(5);
    await act(async () => release(PROJECTS));
    await chooseMenuItem(menuOf('p-1'), /Rename/);
    const input = document.getElementById('newProjectName') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'Assembly Line 4' } });

    let releaseAgain: (list: ProjectRecord[]) => void = () => {};
    vi.mocked(getProjects).mockImplementationOnce(() => new Promise((r) => (releaseAgain = r)));
    await act(async () => handDomain({ ...DOMAIN }));
    expect(screen.queryAllByTestId('project-skeleton')).toHaveLength(0);
    expect(cardNames()).toEqual(['p-1', 'p-3', 'p-2']);
    await act(async () => releaseAgain([...PROJECTS, project('p-4', 'Zebra')]));
    expect(cardNames()).toEqual(['p-1', 'p-3', 'p-2', 'p-4']);
    expect((document.getElementById('newProjectName') as HTMLInputElement).value).toBe('Assembly Line 4');
    expect(getProjects).toHaveBeenCalledTimes(2);
  });

  it('without Admin Mode neither "New module" nor module menus show', async () => {
    await showPage(signedIn({ preferences: { ui_adminmode: false } }));
    expect(screen.queryByRole('button', { name: 'Create new module' })).toBeNull();
    expect(screen.queryAllByRole('button', { name: 'Project menu' })).toHaveLength(0);
  });
});

describe('Modules page: the module menu', () => {
  const entries = async (id: string) => {
    fireEvent.pointerDown(menuOf(id), { button: 0, pointerType: 'mouse' });
    fireEvent.click(menuOf(id));
    await flush();
    return screen.queryAllByRole('menuitem').map((m) => m.textContent);
  };

  it.each([
    ['own module, customer', 'p-1', false, ['Share', 'Rename', 'Delete']],
    ['a colleague\'s module in my domain, customer', 'p-3', false, []],
    ['own module, developer user', 'p-1', true, ['Share', 'Rename', 'Delete', 'Open in explorer', 'Clear cache']],
    ['a colleague\'s module, developer user', 'p-3', true, ['Open in explorer', 'Clear cache']],
  ])('%s', async (_what, id, isDevUser, shown) => {
    await showPage(signedIn({ isDevUser }));
    expect(await entries(id)).toEqual(shown);
  });

  it('creates a module with the trimmed name and an empty description', async () => {
    await showPage();
    fireEvent.click(screen.getByRole('button', { name: 'Create new module' }));
    await flush();
    const input = document.getElementById('projectName') as HTMLInputElement;
    const create = screen.getByRole('button', { name: 'Create module' }) as HTMLButtonElement;
    fireEvent.change(input, { target: { value: '  Paint Shop ' } });
    expect(input.value).toBe('Paint Shop ');
    expect(create.disabled).toBe(true);
    fireEvent.change(input, { target: { value: 'Paint Shop' } });
    fireEvent.submit(input.closest('form')!);
    await flush();
    expect(postProject).toHaveBeenCalledWith(expect.anything(), { domainId: 'd-1', projectName: 'Paint Shop' }, 'test');
    expect(screen.getByText('New module created')).toBeTruthy();
    expect(refreshes).toBe(1);
    expect(document.getElementById('projectName')).toBeNull();
  });

  it('renames with the module\'s own description; a failure shows the status', async () => {
    await showPage();
    await chooseMenuItem(menuOf('p-1'), /Rename/);
    fireEvent.change(document.getElementById('newProjectName')!, { target: { value: 'Line Four' } });
    fireEvent.keyDown(document.getElementById('newProjectName')!, { key: 'Enter' });
    await flush();
    expect(patchProject).toHaveBeenCalledWith(
      expect.anything(),
      { projectId: 'p-1', domainId: 'd-1', projectName: 'Line Four', projectDescription: 'Line 3 training' },
      'test',
    );
    expect(screen.getByText('Module renamed')).toBeTruthy();

    vi.mocked(patchProject).mockRejectedValueOnce(new Error('403'));
    await chooseMenuItem(menuOf('p-2'), /Rename/);
    fireEvent.change(document.getElementById('newProjectName')!, { target: { value: 'Walk 2' } });
    fireEvent.keyDown(document.getElementById('newProjectName')!, { key: 'Enter' });
    await flush();
    expect(screen.getByText('Failed to rename module')).toBeTruthy();
    expect(screen.getByText('Error: 403')).toBeTruthy();
  });

  it('Enter pressed again while a rename runs sends nothing more; after its answer the next Enter sends again', async () => {
    let refuse: (reason: Error) => void = () => {};
    vi.mocked(patchProject).mockImplementationOnce(() => new Promise((_ok, fail) => (refuse = fail)));
    await showPage();
    await chooseMenuItem(menuOf('p-1'), /Rename/);
    const input = () => document.getElementById('newProjectName')!;
    fireEvent.change(input(), { target: { value: 'Line Four' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    fireEvent.keyDown(input(), { key: 'Enter' });
    await flush();
    expect(patchProject).toHaveBeenCalledTimes(1);
    await act(async () => refuse(new Error('503')));
    expect(screen.getByText('Error: 503')).toBeTruthy();
    fireEvent.keyDown(input(), { key: 'Enter' });
    await flush();
    expect(patchProject).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Module renamed')).toBeTruthy();
  });

  it('deletes after "Yes", then clears the cache silently; a refused delete names the status', async () => {
    shell.on('clear_project_cache', () => {
      throw 'Project cache directory does not exist';
    });
    await showPage();
    await chooseMenuItem(menuOf('p-2'), /Delete/);
    fireEvent.click(screen.getByRole('button', { name: 'Delete module' }));
    await flush();
    expect(deleteProject).toHaveBeenCalledWith(expect.anything(), 'p-2', 'test');
    expect(shell.callsOf('clear_project_cache')).toEqual([{ cmd: 'clear_project_cache', args: { domainId: 'd-1', projectId: 'p-2' } }]);
    expect(screen.getByText('Module deleted')).toBeTruthy();
    expect(screen.queryByText('Cache cleared')).toBeNull();

    vi.mocked(deleteProject).mockRejectedValueOnce(new Error('403'));
    await chooseMenuItem(menuOf('p-1'), /Delete/);
    fireEvent.click(screen.getByRole('button', { name: 'Delete module' }));
    await flush();
    expect(screen.getByText('"Assembly Line" - Try again later (code: 403)')).toBeTruthy();
  });

  it("a deleted module's card stays busy until a reloaded list no longer holds it", async () => {
    shell.on('clear_project_cache', () => null);
    await showPage(signedIn({ isDevUser: true }));
    let reload: (list: ProjectRecord[]) => void = () => {};
    vi.mocked(getProjects).mockImplementationOnce(() => new Promise((r) => (reload = r)));
    await chooseMenuItem(menuOf('p-2'), /Delete/);
    fireEvent.click(screen.getByRole('button', { name: 'Delete module' }));
    await flush();
    expect(screen.getByText('Module deleted')).toBeTruthy();
    expect(shell.callsOf('clear_project_cache')).toHaveLength(1);
    // The reload has not answered: the card is still there, and nothing on it can be chosen.
    await act(async () => {
      fireEvent.pointerDown(menuOf('p-2'), { button: 0, pointerType: 'mouse' });
      fireEvent.click(menuOf('p-2'));
    });
    for (const name of [/Delete/, /Open in explorer/, /Clear cache/]) {
      expect(screen.getByRole('menuitem', { name }).hasAttribute('data-disabled'), String(name)).toBe(true);
    }
    await act(async () => reload(PROJECTS.filter((p) => p.projectId !== 'p-2')));
    expect(cardNames()).toEqual(['p-1', 'p-3']);
    expect(deleteProject).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a module without a cache folder', 'Project cache directory does not exist', 'Cache cleared', '"Assembly Line" - already cleared'],
    ['a folder that cannot be removed', 'Failed to clear project cache: Permission denied (os error 13)', 'Could not clear cache', 'Failed to clear project cache: Permission denied (os error 13)'],
    ['a cleared folder', null, 'Cache cleared', '"Assembly Line"'],
  ])('"Clear cache" on %s', async (_what, failure, title, description) => {
    shell.on('clear_project_cache', () => {
      if (failure) throw failure;
      return null;
    });
    await showPage(signedIn({ isDevUser: true }));
    await chooseMenuItem(menuOf('p-1'), /Clear cache/);
    await flush();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(description)).toBeTruthy();
  });

  it('"Open in explorer" names the cache folder with the platform separator; a missing one warns once per domain', async () => {
    shell.on('open_in_explorer', () => Promise.reject(webkitRejection('The provided path is not valid.')));
    await showPage(signedIn({ isDevUser: true }));
    await chooseMenuItem(menuOf('p-1'), /Open in explorer/);
    await flush();
    expect(shell.callsOf('open_in_explorer')[0].args).toEqual({ path: '/data/Vellora/Cache/d-1/p-1' });
    expect(screen.getByText('Path does not exist on your system. Module needs to be downloaded or edited first.')).toBeTruthy();
    await chooseMenuItem(menuOf('p-2'), /Open in explorer/);
    await flush();
    expect(shell.callsOf('open_in_explorer')).toHaveLength(2);
    expect(screen.getAllByText('Open in explorer', { selector: '.chakra-toast__title' })).toHaveLength(1);
  });

  it('a delete started without credentials sends nothing and leaves the menu usable', async () => {
    const { credentials: _none, ...withoutCredentials } = signedIn({ isDevUser: true });
    mountPage(
      <ProjectMenu projectId="p-1" isProjectOwner domain={DOMAIN} projectInfo={PROJECTS[2]} handleUpdateDomainsAndProjects={() => {}} />,
      withoutCredentials,
      '/dashboard/d-1',
    );
    await chooseMenuItem(screen.getByRole('button', { name: 'Project menu' }), /Delete/);
    fireEvent.click(screen.getByRole('button', { name: 'Delete module' }));
    await flush();
    expect(deleteProject).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByRole('button', { name: 'Project menu' }), { button: 0, pointerType: 'mouse' });
    fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
    await flush();
    for (const name of [/Delete/, /Open in explorer/, /Clear cache/]) {
      expect(screen.getByRole('menuitem', { name }).hasAttribute('data-disabled')).toBe(false);
    }
  });
});
