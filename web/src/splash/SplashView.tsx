import { trace } from '../shared/log';
import { StatusView, type StatusState } from '../shared/StatusView';

trace('[SplashView] <SplashView>');

export function SplashView({ state }: { state: StatusState }) {
  return <StatusView state={state} labelAlign="center" />;
}
