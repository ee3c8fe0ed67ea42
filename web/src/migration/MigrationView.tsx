import { trace } from '../shared/log';
import { StatusView, type StatusState } from '../shared/StatusView';

trace('[MigrationView] <MigrationView>');

export function MigrationView({ state }: { state: StatusState }) {
  return <StatusView state={state} labelAlign="left" />;
}
