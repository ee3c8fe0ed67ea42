// Server side of the Secure Remote Password (SRP-6a) exchange that the user-pool client
// library speaks: RFC 5054's 3072-bit group with g = 2, SHA-256, k = H(N | g), u = H(A | B),
// x = H(salt | H(poolName | userId | ":" | password)), and the session key derived with
// HKDF-SHA256 (salt u, info "Caldera Derived Key" 0x01, 16 bytes). Every value is hashed in
// the library's "padHex" form: even-length hex with a 00 byte in front when the top bit is set.
import crypto from 'node:crypto';

export const N = BigInt(
  '0x' +
    'FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1' +
    '29024E088A67CC74020BBEA63B139B22514A08798E3404DD' +
    'EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245' +
    'E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED' +
    'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D' +
    'C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F' +
    '83655D23DCA3AD961C62F356208552BB9ED529077096966D' +
    '670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B' +
    'E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9' +
    'DE2BCBF6955817183995497CEA956AE515D2261898FA0510' +
    '15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64' +
    'ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7' +
    'ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6B' +
    'F12FFA06D98A0864D87602733EC86A64521F2B18177B200C' +
    'BBE117577A615D6C770988C0BAD946E208E24FA074E5AB31' +
    '43DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF',
);
export const g = 2n;
const INFO = Buffer.from('Caldera Derived Key\u0001', 'utf8');

export function padHex(n) {
  if (n < 0n) throw new Error('padHex takes non-negative values only');
  let hex = n.toString(16);
  if (hex.length % 2 !== 0) hex = `0${hex}`;
  if (/^[89a-f]/i.test(hex)) hex = `00${hex}`;
  return hex;
}

function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

function hexHash(hex) {
  return sha256Hex(Buffer.from(hex, 'hex'));
}

export function modPow(base, exp, mod) {
  let result = 1n;
  let b = ((base % mod) + mod) % mod;
  let e = exp;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % mod;
    b = (b * b) % mod;
    e >>= 1n;
  }
  return result;
}

export const k = BigInt(`0x${hexHash(padHex(N) + padHex(g))}`);

function randomBigInt(bytes) {
  return BigInt(`0x${crypto.randomBytes(bytes).toString('hex')}`);
}

/**
 * Salt and verifier for a password. The user id is the name the client library hashes:
 * the pool's internal user name (USER_ID_FOR_SRP), not the e-mail address.
 */
export function makeVerifier(poolName, userId, password, salt = randomBigInt(16)) {
  const inner = sha256Hex(Buffer.from(`${poolName}${userId}:${password}`, 'utf8'));
  const x = BigInt(`0x${hexHash(padHex(salt) + inner)}`);
  return { salt, verifier: modPow(g, x, N) };
}

/** Server's ephemeral pair: b secret, B = k*v + g^b mod N (never 0 mod N). */
export function serverEphemeral(verifier) {
  for (;;) {
    const b = randomBigInt(128) % N;
    if (b === 0n) continue;
    const B = (k * verifier + modPow(g, b, N)) % N;
    if (B !== 0n) return { b, B };
  }
}

/** The 16-byte key both sides derive, or null when A is unusable. */
export function sessionKey({ A, B, b, verifier }) {
  if (A % N === 0n) return null;
  const u = BigInt(`0x${hexHash(padHex(A) + padHex(B))}`);
  if (u === 0n) return null;
  const S = modPow(A * modPow(verifier, u, N), b, N);
  const prk = crypto.createHmac('sha256', Buffer.from(padHex(u), 'hex')).update(Buffer.from(padHex(S), 'hex')).digest();
  return crypto.createHmac('sha256', prk).update(INFO).digest().subarray(0, 16);
}

/** The claim signature the client sends in PASSWORD_CLAIM_SIGNATURE (base64). */
export function claimSignature(key, poolName, userId, secretBlockBase64, timestamp) {
  return crypto
    .createHmac('sha256', key)
    .update(
      Buffer.concat([
        Buffer.from(poolName, 'utf8'),
        Buffer.from(userId, 'utf8'),
        Buffer.from(secretBlockBase64, 'base64'),
        Buffer.from(timestamp, 'utf8'),
      ]),
    )
    .digest('base64');
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** Parses the client's "ddd MMM D HH:mm:ss UTC YYYY" time stamp; null when malformed. */
export function parseTimestamp(text) {
  const m = /^(\w{3}) (\w{3}) (\d{1,2}) (\d{2}):(\d{2}):(\d{2}) UTC (\d{4})$/.exec(text ?? '');
  if (!m) return null;
  const month = MONTHS.indexOf(m[2]);
  if (month < 0 || !WEEKDAYS.includes(m[1])) return null;
  const ms = Date.UTC(Number(m[7]), month, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
  return Number.isNaN(ms) ? null : ms;
}
