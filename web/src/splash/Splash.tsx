// The bridge comes first, so every console line of this page reaches the native log.
import '../shared/bridge';
import { StrictMode } from 'react';
import { runPageEntry } from '../shared/pageEntry';
import type { StatusState } from '../shared/StatusView';
import { UiProvider } from '../theme/UiProvider';
import { runSplashFlow } from './splashFlow';
import { SplashView } from './SplashView';

runPageEntry({
  name: 'Splash',
  startEvent: 'splash-start',
  readyEvent: 'splash-ready',
  waitingLines: ['[Splash] Waiting for event: splash-start', '[Splash] Emitting splash-ready'],
  loadedLine: '[Splash] Loaded',
  onStart: (root) =>
    runSplashFlow((state: StatusState) =>
      root.render(
        <StrictMode>
          <UiProvider attribute="class" defaultTheme="light">
            <SplashView state={state} />
          </UiProvider>
        </StrictMode>,
      ),
    ),
});
