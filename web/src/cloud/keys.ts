import { pageSettings, type CloudKeys } from '../settings';
import { trace } from '../shared/log';

trace('[environmentKeys] Initializing...');

export type EnvironmentName = 'production' | 'test';

const ENVIRONMENTS: readonly string[] = ['production', 'test'];

/** The keys of `environment`; nothing for a name that is neither "production" nor "test". */
export function getEnvironmentKeys(environment: string = 'production'): CloudKeys | undefined {
  trace('[environmentKeys] getEnvironmentKeys()');
  if (!ENVIRONMENTS.includes(environment)) return undefined;
  return pageSettings().cloudKeys?.[environment];
}
