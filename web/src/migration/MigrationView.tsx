import { StatusView, type StatusState } from '../shared/StatusView';

export function MigrationView({ state }: { state: StatusState }) {
  return <StatusView state={state} labelAlign="left" />;
}
