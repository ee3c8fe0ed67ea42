import { pageSettings } from '../settings';
import { trace } from '../shared/log';

trace('[environmentKeys] Initializing...');

/** The cloud keys of one environment. */
export interface CloudKeys {
  /** Region of the user pool, the identity pool and the REST API; the same in both environments. */
  REGION: string;
  USERPOOL_ID: string;
  IDENTITYPOOL_ID: string;
  /** The user pool's app client. */
  CLIENT_APP_ID: string;
  /** Root of the REST API and of the update lookup, without a trailing "/". */
  BASE_URL: string;
  /**
   * Where the user-pool and identity-pool libraries send their calls when that is not the
   * region's own service host. Only the test build's keys carry these (the local stand-in).
   */
  USERPOOL_ENDPOINT?: string;
  IDENTITYPOOL_ENDPOINT?: string;
}

export type EnvironmentName = 'production' | 'test';

const ENVIRONMENTS: readonly string[] = ['production', 'test'];

/** The keys of `environment`; nothing for a name that is neither "production" nor "test". */
export function getEnvironmentKeys(environment: string = 'production'): CloudKeys | undefined {
  trace('[environmentKeys] getEnvironmentKeys()');
  if (!ENVIRONMENTS.includes(environment)) return undefined;
  return pageSettings().cloudKeys?.[environment];
}
