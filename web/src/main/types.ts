import { trace } from '../shared/log';

trace('[types] Initializing...');

/**
 * The maker's three applications. The text is the application's identifier everywhere: its
 * `name` in config.json, the `appName` of the native commands, the first word of its progress
 * event and, in lower case, a segment of its update lookup address.
 */
export const AppName = {
  Kestril: 'Kestril',
  Lumivar: 'Lumivar',
  Brontesk: 'Brontesk',
} as const;
export type AppName = (typeof AppName)[keyof typeof AppName];

/** In their declaration order. */
export const APP_NAMES: readonly AppName[] = [AppName.Kestril, AppName.Lumivar, AppName.Brontesk];

export const UpdateState = {
  UpToDate: 'UP_TO_DATE',
  UpdateAvailable: 'UPDATE_AVAILABLE',
  Updating: 'UPDATING',
} as const;
export type UpdateState = (typeof UpdateState)[keyof typeof UpdateState];
