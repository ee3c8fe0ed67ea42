import { debug, error, trace } from '../shared/log';
import type { AppName } from '../main/types';
import { plainFetch } from './fetch';
import { getEnvironmentKeys } from './keys';

trace('[updaterApi] Initializing...');

/** The reply of the update lookup: the offered version and the address of its ZIP package. */
export interface UpdateInfo {
  url: string;
  version: string;
}

// The lookup always names this version: the endpoint answers the latest release whatever it is
// given, and the page compares the offered version with the installed one itself.
const LOOKUP_VERSION = '0.1.0';

/** The lookup address of `name` in `environment`; fails when the environment has no keys. */
export function updateInfoUrl(name: AppName, environment: string): string {
  const keys = getEnvironmentKeys(environment);
  if (!keys) throw new Error(`No cloud keys for the environment "${environment}"`);
  return `${keys.BASE_URL}/updater/${name.toLowerCase()}/win64/${LOOKUP_VERSION}`;
}

export async function getUpdateInfo(name: AppName, environment: string): Promise<UpdateInfo> {
  trace(`[updaterApi] getUpdateInfo() for app: ${name}`);
  try {
    const url = updateInfoUrl(name, environment);
    debug(`[updaterApi] getUpdateInfo() - appName: ${name}\n url: ${url}`);
    debug(`[updaterApi] getUpdateInfo() - fetching update info for ${name}`);
    const reply = await plainFetch<UpdateInfo | null | false | 0 | ''>({
      method: 'GET',
      url,
      logLabel: `getUpdateInfo(${name})`,
      verbose: true,
    });
    if (!reply) {
      error(`[updaterApi] getUpdateInfo() - No update info received for ${name}`);
      throw new Error('Failed to fetch update info');
    }
    return reply;
  } catch (reason) {
    error(`[updaterApi] getUpdateInfo() - error fetching update info for ${name}: ${String(reason)}`);
    throw reason;
  }
}

const VERSION = /^(\d+)\.(\d+)\.(\d+)$/;

/**
 * Whether `offered` is newer than `installed`. An offered version that is not three groups of
 * digits is never newer; an installed one that is not (the empty text included) is always older.
 * The groups compare as whole numbers, so 1.2.10 is newer than 1.2.9.
 */
export function isNewerVersion(installed: string, offered: string): boolean {
  const offer = VERSION.exec(typeof offered === 'string' ? offered : '');
  if (!offer) return false;
  const have = VERSION.exec(typeof installed === 'string' ? installed : '');
  if (!have) return true;
  for (let group = 1; group <= 3; group++) {
    // BigInt: a group may have more digits than a double holds exactly.
    const a = BigInt(have[group]);
    const b = BigInt(offer[group]);
    if (a !== b) return a < b;
  }
  return false;
}
