import { fetch } from '../platform/http';
import { pageSettings } from '../settings';
import { debug, error, info, trace } from '../shared/log';

trace('[cmsApi] Initializing...');

export type BannerStatus = 'info' | 'warning' | 'success' | 'error' | 'neutral';

/** The status service's reply; the pages read only these fields. */
export interface BannerInfo {
  data?: { attributes?: { isActive?: unknown; status?: unknown; content?: unknown } };
  [field: string]: unknown;
}

/** The maker's service notice. Only a 200 counts: another 2xx fails as well. */
export async function getInfoBanner(): Promise<BannerInfo> {
  trace('[cmsApi] getInfoBanner()');
  try {
    const url = pageSettings().statusUrl;
    if (!url) throw new Error('No status endpoint in the page settings');
    const response = await fetch(url, { method: 'GET' });
    if (response.status !== 200) {
      error('[cmsApi] Failed to get info banner');
      debug(`[cmsApi] getInfoBanner() - response: ${JSON.stringify(response)}`);
      throw new Error(`[cmsApi] Error fetching info banner: ${response.status} - ${response.statusText}`);
    }
    info('[cmsApi] Success: Info banner');
    return (await response.json()) as BannerInfo;
  } catch (reason) {
    error(`[cmsApi] Error fetching info banner: ${String(reason)}`);
    throw reason;
  }
}
