import { injectedPageSettings } from './platform/settings';

// Settings of the pages that belong to the build, not to the code: a release build carries the
// maker's values, a test build those of the local cloud stand-in. They are chosen when the build
// is configured (VELLORA_PAGE_SETTINGS names a JSON file; web/settings/release.json by default)
// and read afresh on every call, so nothing here caches them.
//
// Page code that needs a setting of its own adds the field here and to web/settings/release.json
// (and, when the test build needs another value, to tests/cloud/page-settings.js).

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

export interface PageSettings {
  /** The cloud keys per environment name ("production", "test"). */
  cloudKeys?: Partial<Record<string, CloudKeys>>;
  /** The maker's own e-mail domains: their users count as developer users (exact, case-sensitive). */
  devUserEmailDomains?: string[];
  /** The maker's analytics portal (the sidebar's "Analytics" link, Admin Mode only). */
  analyticsPortalUrl?: string;
  /** The contact form on the maker's web site (the sidebar's "Contact Us" link). */
  contactFormUrl?: string;
  /** Named in the message of a failed invitation. */
  supportEmailAddress?: string;
  /** The status service's notice, the dashboard's banner; the same for both environments. */
  statusUrl?: string;
}

export function pageSettings(): PageSettings {
  return injectedPageSettings() as PageSettings;
}
