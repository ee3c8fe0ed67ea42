import { act } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { installPageGuards } from './pageEntry';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

let mainLoaded = false;
function pageShell(label: string): FakeShell {
  mainLoaded ||= label === 'main';
  const shell = installFakeShell(label);
  shell.on('plugin:updater|check', () => new Promise(() => {}));
  shell.on('migrate_brackwold_vellora', () => new Promise(() => {}));
  shell.on('migration_status', () => null);
  shell.on('read_config', () => new Promise(() => {}));
  shell.on('plugin:window|is_maximized', () => false);
  return shell;
}

const pages = [
  ['splash', 'splash_window', () => import('../splash/Splash'), 'splash-start', 'splash-ready'],
  ['migration', 'migration_window', () => import('../migration/MigrationApp'), 'migration-start', 'migration-ready'],
  ['main', 'main', () => import('../main/main'), 'main-start', 'main-ready'],
] as const;

// Importing a page runs its handshake, and the first import also compiles the page and the UI kit
// it uses, which on a busy machine takes longer than a test's time limit. So each case imports its
// page in a hook with a bound of its own and the test times only what follows. The next case
// starts only once that import is over (also after a failure), so no late call of one page lands
// in the next case's shell.
const LOAD_BOUND_MS = 120_000;

// Every root a page makes, so that a case can unmount its page before the next one starts: the
// main page loads its screens' bundles after the start, and one that arrives late (a busy machine)
// would otherwise render into the next case's document.
const roots: Root[] = [];
vi.mock('react-dom/client', async (importOriginal) => {
  const client = await importOriginal<typeof import('react-dom/client')>();
  return {
    ...client,
    createRoot: (...args: Parameters<typeof client.createRoot>) => {
      const root = client.createRoot(...args);
      roots.push(root);
      return root;
    },
  };
});
let loading: Promise<unknown> | undefined;
async function loadPage(load: () => Promise<unknown>): Promise<void> {
  loading = load();
  await act(async () => {
    await loading;
    await flush();
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root" class="noselect"></div>';
  vi.resetModules();
  for (const m of ['trace', 'debug', 'info', 'warn', 'error', 'log'] as const) {
    vi.spyOn(console, m).mockImplementation(() => {});
  }
});
afterEach(async () => {
  await loading?.catch(() => {});
  loading = undefined;
  // The main page loads its screens' bundles a second after its ready event: they are loaded
  // here, in this case's module registry, so that none is still evaluating once the file's
  // document is gone.
  if (mainLoaded) {
    mainLoaded = false;
    await (await import('../main/App')).preloadScreens();
  }
  await flush();
  act(() => {
    for (const root of roots.splice(0)) root.unmount();
  });
  document.body.innerHTML = '';
}, LOAD_BOUND_MS);

describe.each(pages)('%s entry', (_, label, load, startEvent, readyEvent) => {
  let shell: FakeShell;
  beforeEach(async () => {
    shell = pageShell(label);
    await loadPage(load);
  }, LOAD_BOUND_MS);

  it('registers its start listener before it emits ready, and renders nothing before start', async () => {
    const cmds = shell.calls.map((c) => `${c.cmd}:${String(c.args.event ?? '')}`);
    const listenAt = cmds.indexOf(`plugin:event|listen:${startEvent}`);
    const readyAt = cmds.indexOf(`plugin:event|emit:${readyEvent}`);
    expect(listenAt).toBeGreaterThanOrEqual(0);
    expect(readyAt).toBeGreaterThan(listenAt);
    expect(shell.emitted).toEqual([{ event: readyEvent, payload: null }]);
    expect(document.getElementById('root')!.childElementCount).toBe(0);

    await act(async () => {
      shell.emitEvent(startEvent);
      await flush();
    });
    expect(document.getElementById('root')!.childElementCount).toBeGreaterThan(0);
  });
});

describe('main entry', () => {
  let shell: FakeShell;
  beforeEach(async () => {
    shell = pageShell('main');
    await loadPage(() => import('../main/main'));
  }, LOAD_BOUND_MS);

  it('emits main-finished once, after the first render', async () => {
    await act(async () => {
      shell.emitEvent('main-start');
      await flush();
    });
    expect(shell.emitted.map((e) => e.event)).toEqual(['main-ready', 'main-finished']);
    expect(document.getElementById('titlebar')).not.toBeNull();
  });
});

describe('page guards', () => {
  it.each([
    ['F5', { key: 'F5' }, true],
    ['Control+R', { key: 'r', ctrlKey: true }, true],
    ['Command+R', { key: 'r', metaKey: true }, true],
    ['Control+Shift+R', { key: 'R', ctrlKey: true, shiftKey: true }, false],
    ['a plain r', { key: 'r' }, false],
  ])('%s cancelled: %s', (_, init, cancelled) => {
    const doc = document.implementation.createHTMLDocument('x');
    installPageGuards(doc);
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true, bubbles: true });
    doc.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
  });

  it('cancels every context menu', () => {
    const doc = document.implementation.createHTMLDocument('x');
    installPageGuards(doc);
    const event = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
    doc.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
