import { trace, warn } from '../shared/log';
import { signedFetch, type SignedFetchOptions } from './fetch';
import { getEnvironmentKeys } from './keys';
import {
  DOMAIN_TEXTS,
  INVITE_PERMISSION,
  PROJECT_TEXTS,
  hasTexts,
  type DomainRecord,
  type ProjectRecord,
  type RecordTexts,
} from './records';
import type { SigningCredentials } from './signer';

trace('[userApi] Initializing...');

// What the signed-in user can see and share.

/** The REST API's root for `environment`; fails before anything is sent when it has no keys. */
export function apiBase(environment?: string): string {
  const keys = getEnvironmentKeys(environment);
  if (!keys) throw new Error(`No cloud keys for the environment ${JSON.stringify(environment)}`);
  return keys.BASE_URL;
}

/**
 * A signed GET whose reply is a list. Any other reply (no body, as a 204 has, a JSON null, an
 * object) fails the call, so the caller handles it as it handles every failed load. Entries
 * without the text fields `texts` names are dropped, with a warning naming the list: the page
 * shows the others.
 */
export async function getList<T>(options: Omit<SignedFetchOptions, 'method'>, texts: RecordTexts): Promise<T[]> {
  const reply = await signedFetch<unknown>({ ...options, method: 'GET' });
  if (!Array.isArray(reply)) throw new Error(`${options.logLabel} replied without a list`);
  const kept = reply.filter((entry) => hasTexts(entry, texts));
  if (kept.length < reply.length) {
    warn(
      `[userApi] ${options.logLabel} replied ${reply.length - kept.length} of ${reply.length} entries without the text fields the pages read: dropped`,
    );
  }
  return kept as T[];
}

export async function getDomains(credentials: SigningCredentials, environment?: string): Promise<DomainRecord[]> {
  trace('[userApi] getDomains()');
  return getList<DomainRecord>(
    {
      credentials,
      url: `${apiBase(environment)}/user/domain`,
      logLabel: 'getDomains()',
    },
    DOMAIN_TEXTS,
  );
}

export async function getProjects(
  credentials: SigningCredentials,
  domainId: string,
  environment?: string,
): Promise<ProjectRecord[]> {
  trace('[userApi] getProjects()');
  return getList<ProjectRecord>(
    {
      credentials,
      url: `${apiBase(environment)}/user/project`,
      query: { domainId },
      logLabel: 'getProjects()',
    },
    PROJECT_TEXTS,
  );
}

export async function postDomainAccess(
  credentials: SigningCredentials,
  body: { email: string; domainId: string },
  environment?: string,
): Promise<unknown> {
  trace('[userApi] postDomainAccess()');
  return signedFetch({
    credentials,
    method: 'POST',
    url: `${apiBase(environment)}/user/domain`,
    body: { permission: INVITE_PERMISSION, email: body.email, domainId: body.domainId },
    logLabel: 'postDomainAccess()',
  });
}

export async function postProjectAccess(
  credentials: SigningCredentials,
  body: { email: string; projectId: string },
  environment?: string,
): Promise<unknown> {
  trace('[userApi] postProjectAccess()');
  return signedFetch({
    credentials,
    method: 'POST',
    url: `${apiBase(environment)}/user/project`,
    body: { permission: INVITE_PERMISSION, email: body.email, projectId: body.projectId },
    logLabel: `postProjectAccess() - email: ${body.email}`,
  });
}
