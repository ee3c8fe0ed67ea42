// RS256 JSON Web Tokens with node's crypto: the user pool's access and id tokens.
import crypto from 'node:crypto';

export function createSigningKey() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const kid = crypto.randomBytes(16).toString('base64url');
  return { kid, privateKey, publicKey };
}

export function jwks(key) {
  return { keys: [{ ...key.publicKey.export({ format: 'jwk' }), kid: key.kid, alg: 'RS256', use: 'sig' }] };
}

const b64json = (value) => Buffer.from(JSON.stringify(value), 'utf8').toString('base64url');

export function signJwt(payload, key) {
  const head = b64json({ kid: key.kid, alg: 'RS256' });
  const body = b64json(payload);
  const signature = crypto.sign('sha256', Buffer.from(`${head}.${body}`), key.privateKey).toString('base64url');
  return `${head}.${body}.${signature}`;
}

/** The payload of a token signed by key, or null when the text is not such a token. Expiry is the caller's. */
export function verifyJwt(token, key) {
  if (typeof token !== 'string') return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const head = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    if (head.alg !== 'RS256' || head.kid !== key.kid) return null;
    const ok = crypto.verify('sha256', Buffer.from(`${parts[0]}.${parts[1]}`), key.publicKey, Buffer.from(parts[2], 'base64url'));
    if (!ok) return null;
    return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}
