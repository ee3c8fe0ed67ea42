import { Box } from '@chakra-ui/react';
import { lazy, Suspense, useEffect, useRef } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { invoke } from '../platform/core';
import { attachConsole, debug, error, info, rejectionDetail, trace, warn } from '../shared/log';
import { Toaster } from '../shared/toaster';
import { useGlobalState, type Configuration } from './GlobalState';

trace('[App] <App>');
await attachConsole();

// The sign-in page and the dashboard hold most of the page's code (the cloud client, the forms,
// markdown). They are bundles of their own, evaluated after the page has told the host it is
// ready, so the splash, which waits for all three pages, draws sooner; `preloadScreens` loads
// them while the splash's flow runs, ahead of their first use.
const loadAuthentication = () => import('./auth/Authentication');
const loadDashboard = () => import('./dashboard/Dashboard');
const Authentication = lazy(() => loadAuthentication().then((m) => ({ default: m.Authentication })));
const Dashboard = lazy(() => loadDashboard().then((m) => ({ default: m.Dashboard })));

/** Loads the screens' bundles; a failure is left to the screen's own load, which reports it. */
export function preloadScreens(): Promise<void> {
  return Promise.all([loadAuthentication(), loadDashboard()]).then(
    () => undefined,
    () => undefined,
  );
}

/** How long read_config may take before we say in the log that it hangs. */
export const READ_CONFIG_WATCHDOG_MS = 5000;

export function App() {
  const { setState } = useGlobalState();
  const { pathname } = useLocation();
  const started = useRef(false);

  useEffect(() => {
    // Once per page life, also under strict mode's second effect run.
    if (started.current) return;
    started.current = true;
    const store = (config: Configuration) => setState((current) => ({ ...current, config }));

    debug("[App] <App> useEffect [setState] invoke('read_config')");
    let settled = false;
    const watchdog = setTimeout(() => {
      if (!settled) error("[App] <App> invoke('read_config') is hanging or not resolving after 5 seconds!");
    }, READ_CONFIG_WATCHDOG_MS);
    const settle = () => {
      settled = true;
      clearTimeout(watchdog);
    };

    invoke<Configuration>('read_config').then(
      (config) => {
        settle();
        info('[App] Read config');
        store(config);
      },
      async (reason: unknown) => {
        settle();
        warn(`[App] Could not read config, writing default config. Error: ${rejectionDetail(reason)}`);
        try {
          await invoke('write_default_config');
          trace("[App] <App> useEffect [setState] invoke('write_default_config').then()");
          const config = await invoke<Configuration>('read_config');
          trace("[App] <App> useEffect [setState] invoke('read_config').then()");
          store(config);
        } catch {
          // Nothing more to try: the page goes on without a configuration.
        }
      },
    );
  }, [setState]);

  return (
    <>
      {/* The route is kept in memory, not in the address: the end-to-end tests read it here. */}
      <Box pt="var(--app-titlebar-height)" data-route={pathname}>
        <Routes>
          <Route
            path="/"
            element={
              <Box as="main" id="app-content" data-testid="app-content">
                <Suspense fallback={null}>
                  <Authentication />
                </Suspense>
              </Box>
            }
          />
          <Route
            path="dashboard/*"
            element={
              <Suspense fallback={null}>
                <Dashboard />
              </Suspense>
            }
          />
          {/* The window opens the page by its file name; the page itself lives at "/". */}
          <Route path="index.html" element={<Navigate to="/" replace />} />
        </Routes>
      </Box>
      <Toaster />
    </>
  );
}
