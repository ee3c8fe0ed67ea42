// The bridge comes first, so every console line of this page reaches the native log.
import '../shared/bridge';
import { StrictMode } from 'react';
import { runPageEntry } from '../shared/pageEntry';
import type { StatusState } from '../shared/StatusView';
import { UiProvider } from '../theme/UiProvider';
import { runMigrationFlow } from './migrationFlow';
import { MigrationView } from './MigrationView';

runPageEntry({
  name: 'MigrationApp',
  startEvent: 'migration-start',
  readyEvent: 'migration-ready',
  waitingLines: ['[MigrationApp] Waiting for event: migration-start', '[MigrationApp] emit: migration-ready'],
  loadedLine: '[MigrationApp] Loaded!',
  onStart: (root) =>
    runMigrationFlow((state: StatusState) =>
      root.render(
        <StrictMode>
          <UiProvider attribute="class" defaultTheme="light">
            <MigrationView state={state} />
          </UiProvider>
        </StrictMode>,
      ),
    ),
});
