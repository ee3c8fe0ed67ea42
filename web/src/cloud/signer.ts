import CryptoJS from 'crypto-js';
import { trace } from '../shared/log';
import { getEnvironmentKeys } from './keys';

trace('[sigV4Client] Initializing...');

// AWS Signature Version 4 for the maker's REST API (service "execute-api"), signed with the
// identity pool's temporary credentials.

/** The part of the identity-pool credentials that signing needs. */
export interface SigningCredentials {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
}

export interface RequestDescription {
  /** "GET" when absent. */
  method?: string;
  /** Absolute address; it may carry a query of its own, which is signed with `query`'s pairs. */
  url: string;
  headers?: Record<string, unknown>;
  query?: Record<string, string>;
  /** The object sent as JSON. */
  body?: unknown;
}

export interface SignedRequest {
  method: string;
  /** What to send: the request's headers plus the signature headers, without "host". */
  headers: Record<string, string>;
}

const ALGORITHM = 'AWS4-HMAC-SHA256';
const SERVICE = 'execute-api';

/**
 * Both environments live in one region, so the signer does not follow the environment: it signs
 * for the region of the production keys.
 */
export function signingRegion(): string {
  const region = getEnvironmentKeys('production')?.REGION;
  if (!region) throw new Error('No region is configured for signing');
  return region;
}

/** Sets `name` to `value`, replacing any header of the same name in another letter case. */
function setHeader(headers: Record<string, string>, name: string, value: string): void {
  for (const key of Object.keys(headers)) if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
  headers[name] = value;
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  return Object.keys(headers).some((key) => key.toLowerCase() === name.toLowerCase());
}

/** URI encoding of the standard: only A-Z, a-z, 0-9, "-", "_", ".", "~" stay as they are. */
export function uriEncode(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

/** "20260102T030405Z": the date and time in UTC without separators or fraction. */
export function amzDate(now: Date): string {
  return now.toISOString().replace(/[:-]|\.\d{3}/g, '');
}

const byCodePoint = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * Every pair the request sends, encoded, sorted by name and then by value: those of the address
 * itself (as the URL parser reads them) and those of `query`, which the address gets appended.
 */
function canonicalQuery(address: URL, query: Record<string, string> | undefined): string {
  return [...address.searchParams, ...Object.entries(query ?? {})]
    .map(([name, value]) => [uriEncode(name), uriEncode(String(value))] as const)
    .sort(([a, x], [b, y]) => byCodePoint(a, b) || byCodePoint(x, y))
    .map(([name, value]) => `${name}=${value}`)
    .join('&');
}

const hex = (words: CryptoJS.lib.WordArray) => words.toString(CryptoJS.enc.Hex);

/** The JSON text that is both hashed and sent for a method with a body. */
export function payloadOf(method: string, body: unknown): string {
  if (method === 'GET' || method === 'DELETE' || body === undefined) return '';
  return JSON.stringify(body);
}

export function getSignedRequest(request: RequestDescription, credentials: SigningCredentials): SignedRequest {
  trace('[sigV4Client] getSignedRequest()');
  const method = (request.method ?? 'GET').toUpperCase();
  const region = signingRegion();

  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(request.headers ?? {})) headers[name] = String(value);
  setHeader(headers, 'x-amz-security-token', credentials.sessionToken);
  setHeader(headers, 'Accept', 'application/json');
  if (method !== 'GET' && method !== 'DELETE') setHeader(headers, 'Content-Type', 'application/json');

  const date = amzDate(new Date());
  const address = new URL(request.url);
  setHeader(headers, 'x-amz-date', date);
  setHeader(headers, 'host', address.hostname);

  const canonical = Object.entries(headers)
    .map(([name, value]) => [name.toLowerCase(), value] as const)
    .sort(([a], [b]) => byCodePoint(a, b));
  const signedHeaders = canonical.map(([name]) => name).join(';');
  const canonicalRequest = [
    method,
    encodeURI(address.pathname),
    canonicalQuery(address, request.query),
    canonical.map(([name, value]) => `${name}:${value}\n`).join(''),
    signedHeaders,
    hex(CryptoJS.SHA256(payloadOf(method, request.body))),
  ].join('\n');

  const day = date.slice(0, 8);
  const scope = [day, region, SERVICE, 'aws4_request'].join('/');
  const stringToSign = [ALGORITHM, date, scope, hex(CryptoJS.SHA256(canonicalRequest))].join('\n');

  let key = CryptoJS.HmacSHA256(day, `AWS4${credentials.secretAccessKey}`);
  for (const part of [region, SERVICE, 'aws4_request']) key = CryptoJS.HmacSHA256(part, key);
  const signature = hex(CryptoJS.HmacSHA256(stringToSign, key));

  setHeader(
    headers,
    'Authorization',
    `${ALGORITHM} Credential=${credentials.accessKeyId}/${scope}, SignedHeaders=${signedHeaders}, Signature=${signature}`,
  );
  // The HTTP layer sends the host itself.
  for (const name of Object.keys(headers)) if (name.toLowerCase() === 'host') delete headers[name];
  if (!hasHeader(headers, 'Content-Type')) headers['Content-Type'] = 'application/json';
  return { method, headers };
}
