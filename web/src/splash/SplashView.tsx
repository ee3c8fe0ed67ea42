import { StatusView, type StatusState } from '../shared/StatusView';

export function SplashView({ state }: { state: StatusState }) {
  return <StatusView state={state} labelAlign="center" />;
}
