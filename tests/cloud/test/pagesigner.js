// The request signing the pages do (written out step by step, independent of aws4), so the
// tests show the stand-in accepts exactly what the launcher's pages will send: the host
// signed without its port, the query signed sorted while the address keeps insertion order,
// GET and DELETE signing an empty payload, DELETE sending an unsigned Content-Type.
import crypto from 'node:crypto';

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');
const hmac = (key, text) => crypto.createHmac('sha256', key).update(text, 'utf8').digest();
const rfc3986 = (s) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

export function pageSignedRequest({ method = 'GET', url, query, body, credentials, region, now = new Date() }) {
  let address = url;
  if (query) address += `?${Object.entries(query).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&')}`;
  const headers = { Accept: 'application/json' };
  if (method === 'POST' || method === 'PATCH' || (method === 'DELETE' && body)) headers['Content-Type'] = 'application/json';

  const h = { ...headers, 'x-amz-security-token': credentials.sessionToken, Accept: 'application/json' };
  if (method !== 'GET' && method !== 'DELETE') h['Content-Type'] = 'application/json';
  const amzDate = now.toISOString().replace(/[-:]|\.\d{3}/g, '');
  h['x-amz-date'] = amzDate;
  const parsed = new URL(url);
  h.host = parsed.hostname;
  const payload = method === 'GET' || method === 'DELETE' ? '' : JSON.stringify(body);
  const canonicalQuery = query ? Object.keys(query).sort().map((k) => `${rfc3986(k)}=${rfc3986(String(query[k]))}`).join('&') : '';
  const lower = Object.fromEntries(Object.entries(h).map(([k, v]) => [k.toLowerCase(), String(v)]));
  const names = Object.keys(lower).sort();
  const canonical = [
    method,
    encodeURI(parsed.pathname),
    canonicalQuery,
    names.map((n) => `${n}:${lower[n]}\n`).join(''),
    names.join(';'),
    sha256(payload),
  ].join('\n');
  const scope = `${amzDate.slice(0, 8)}/${region}/execute-api/aws4_request`;
  const stringToSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256(canonical)].join('\n');
  let key = hmac(`AWS4${credentials.secretAccessKey}`, amzDate.slice(0, 8));
  for (const part of [region, 'execute-api', 'aws4_request']) key = hmac(key, part);
  const signature = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
  h.Authorization = `AWS4-HMAC-SHA256 Credential=${credentials.accessKeyId}/${scope}, SignedHeaders=${names.join(';')}, Signature=${signature}`;
  delete h.host;
  if (!h['Content-Type']) h['Content-Type'] = 'application/json';
  if (method === 'GET') delete h['Content-Type'];
  return { method, address, headers: h, body: payload || undefined };
}
