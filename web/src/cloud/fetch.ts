import { fetch as shellFetch } from '../platform/http';
import { error, info, trace } from '../shared/log';
import { getSignedRequest, payloadOf, type SigningCredentials } from './signer';

trace('[apiHelpers] Initializing...');

// Every request of the pages' own code leaves through the shell's HTTP command (its scope decides
// which addresses may be reached), never through the web view's network stack.

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

interface RequestOptions {
  method: HttpMethod;
  url: string;
  query?: Record<string, string>;
  body?: unknown;
  /** Names the call in the log lines. */
  logLabel: string;
}

export interface SignedFetchOptions extends RequestOptions {
  credentials: SigningCredentials;
}

export interface PlainFetchOptions extends RequestOptions {
  /** Also log the whole request and the reply object. */
  verbose?: boolean;
  /** Milliseconds the request and its reply may take (the bridge's time-out); none: no bound. */
  timeout?: number;
}

/** The address with the query's pairs in their insertion order, after any it carries already. */
export function addressOf(url: string, query?: Record<string, string>): string {
  const entries = Object.entries(query ?? {});
  if (entries.length === 0) return url;
  const pairs = entries.map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join('&');
  return `${url}${url.includes('?') ? '&' : '?'}${pairs}`;
}

function baseHeaders(method: HttpMethod, body: unknown): Record<string, string> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (method === 'POST' || method === 'PATCH' || (method === 'DELETE' && body !== undefined)) {
    headers['Content-Type'] = 'application/json';
  }
  return headers;
}

/**
 * A 2xx reply resolves to its JSON body, or to nothing when the body is empty (a 204 is a
 * success, not a parse failure); any other status rejects with the status number as message.
 */
async function settle<T>(response: Response, caller: string, logLabel: string): Promise<T> {
  const { status } = response;
  if (status < 200 || status > 299) {
    // Release the reply's body on the native side; nobody reads it.
    response.body?.cancel().catch(() => {});
    error(`[apiHelpers] ${caller} (${status}) Failed: ${logLabel} - response: ${JSON.stringify(response)}`);
    throw new Error(String(status));
  }
  const text = await response.text();
  const value = text === '' ? undefined : (JSON.parse(text) as T);
  info(`[apiHelpers] ${caller} (${status}) Success: ${logLabel}`);
  return value as T;
}

export async function signedFetch<T = unknown>(options: SignedFetchOptions): Promise<T> {
  const { credentials, method, url, query, body, logLabel } = options;
  const signed = getSignedRequest({ method, url, headers: baseHeaders(method, body), query, body }, credentials);
  const headers = { ...signed.headers };
  // The signer adds an unsigned Content-Type to every request; a GET goes without it.
  if (signed.method === 'GET') delete headers['Content-Type'];
  const payload = payloadOf(signed.method, body);
  const response = await shellFetch(addressOf(url, query), {
    method: signed.method,
    headers: Object.entries(headers),
    body: payload === '' ? undefined : payload,
  });
  return settle<T>(response, 'signedFetch()', logLabel);
}

export async function plainFetch<T = unknown>(options: PlainFetchOptions): Promise<T> {
  const { method, url, query, body, logLabel, verbose = false, timeout } = options;
  const address = addressOf(url, query);
  const headers = baseHeaders(method, body);
  const payload = body === undefined ? undefined : JSON.stringify(body);
  if (verbose) {
    info(
      `[apiHelpers] plainFetch() ${logLabel} - FULL REQUEST: url=${address}, headers=${JSON.stringify(headers, null, 2)}, body=${payload ?? ''}`,
    );
  }
  const response = await shellFetch(address, { method, headers: Object.entries(headers), body: payload, timeout });
  const value = await settle<T>(response, 'plainFetch()', logLabel);
  if (verbose) info(`[apiHelpers] plainFetch() ${logLabel} - FULL RESPONSE: ${JSON.stringify(response)}`);
  return value;
}
