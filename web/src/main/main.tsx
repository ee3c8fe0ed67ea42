// The bridge comes first, so every console line of this page reaches the native log.
import '../shared/bridge';
import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { emit } from '../platform/event';
import { debug, info, trace } from '../shared/log';
import { runPageEntry } from '../shared/pageEntry';
import { UiProvider } from '../theme/UiProvider';
import { App, preloadScreens } from './App';
import { GlobalStateProvider } from './GlobalState';
import './main.css';
import { PageErrorBoundary } from './PageErrorBoundary';
import { Titlebar } from './Titlebar';

trace('[main] <main>');

/** After main-ready, how long the screens' bundles wait before they load. */
export const SCREENS_PRELOAD_DELAY_MS = 1000;

export function startApp(root: Root): void {
  debug('[Main] startApp - Starting React app...');
  root.render(
    <StrictMode>
      <UiProvider attribute="class" defaultTheme="light">
        {/* The page's own history: the web view refuses history.pushState/replaceState to another
            path on our custom scheme (its documents have an opaque origin), and the page is never
            reloaded, so nothing needs the route in the address. */}
        <MemoryRouter>
          <GlobalStateProvider>
            <Titlebar />
            <PageErrorBoundary>
              <App />
            </PageErrorBoundary>
          </GlobalStateProvider>
        </MemoryRouter>
      </UiProvider>
    </StrictMode>,
  );
  debug('[Main] startApp - root.render complete');
}

runPageEntry({
  name: 'main',
  startEvent: 'main-start',
  readyEvent: 'main-ready',
  waitingLines: ['[main] Waiting for event: main-start from the host', '[main] emit: main-ready'],
  loadedLine: '[main] Loaded',
  // The screens' bundles load once the splash has had its turn: it draws when all three pages are
  // ready, and its flow runs at least two seconds before this page is shown.
  onReady: () => {
    setTimeout(() => void preloadScreens(), SCREENS_PRELOAD_DELAY_MS);
  },
  onStart: async (root) => {
    startApp(root);
    // Let the page's event loop turn once between the render request and main-finished.
    await new Promise((resolve) => setTimeout(resolve, 0));
    info('[main] emit: main-finished');
    await emit('main-finished');
  },
});
