import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import { trace } from '../../shared/log';

trace('[relativeDate] Initializing...');

/** The sign-in period: 600 hours from the authentication that began the user-pool session. */
export const AUTH_TIMEOUT_MS = 600 * 60 * 60 * 1000;

export interface RelativeDate {
  as_days: number;
  as_hours: number;
  as_mins: number;
  as_secs: number;
  /** Not rounded. */
  as_ms: number;
}

/** Time left until `time` (ms since the epoch), in whole units rounded down; all 0 for no time. */
export function relativeDate(time: number | null | undefined): RelativeDate {
  if (!time) return { as_days: 0, as_hours: 0, as_mins: 0, as_secs: 0, as_ms: 0 };
  const ms = time - Date.now();
  return {
    as_days: Math.floor(ms / 86_400_000),
    as_hours: Math.floor(ms / 3_600_000),
    as_mins: Math.floor(ms / 60_000),
    as_secs: Math.floor(ms / 1_000),
    as_ms: ms,
  };
}

/**
 * End of the sign-in period of `session` (ms since the epoch): the access token's auth_time plus
 * the period; 0 when the token carries no auth_time. Refreshes keep auth_time, so they do not
 * move the end.
 */
export function authTimeoutOf(session: CognitoUserSession): number {
  const authTime = session.getAccessToken().decodePayload().auth_time;
  return typeof authTime === 'number' ? authTime * 1000 + AUTH_TIMEOUT_MS : 0;
}
