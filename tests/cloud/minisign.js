// Minisign signatures for the launcher's self-update packages, made with node's own
// Ed25519 so the test cloud needs no signing tool.
//
// Formats (as minisign and the launcher's updater read them):
//   public key file:  "untrusted comment: minisign public key: <KEYID>\n"
//                     base64("Ed" || key id (8 bytes) || Ed25519 public key (32 bytes)) "\n"
//   signature file:   "untrusted comment: <text>\n"
//                     base64(alg (2 bytes) || key id (8) || signature (64)) "\n"
//                     "trusted comment: <text>\n"
//                     base64(global signature (64)) "\n"
// alg "Ed" signs the file itself, "ED" signs its BLAKE2b-512 digest (minisign's default).
// The global signature covers the 64 signature bytes followed by the trusted comment text,
// so the comment cannot be swapped. The updater takes both files as base64 of their text.
import crypto from 'node:crypto';

const PUBLIC_KEY_ALG = Buffer.from('Ed', 'ascii');
const ALG_PLAIN = 'Ed';
const ALG_PREHASHED = 'ED';

/** Key id as minisign prints it: the 8 bytes read as a little-endian number, upper-case hex. */
export function keyIdHex(keyId) {
  return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

function rawPublicKey(publicKey) {
  const jwk = publicKey.export({ format: 'jwk' });
  return Buffer.from(jwk.x, 'base64url');
}

/**
 * A new Ed25519 key pair with a random key id.
 * @returns {{publicKey: crypto.KeyObject, privateKey: crypto.KeyObject, keyId: Buffer, publicKeyBytes: Buffer}}
 */
export function generateKeyPair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  return { publicKey, privateKey, keyId: crypto.randomBytes(8), publicKeyBytes: rawPublicKey(publicKey) };
}

/** Serialises a key pair (secret part included) for reuse by a later run of the test cloud. */
export function exportKeyPair(kp) {
  return JSON.stringify({
    keyId: kp.keyId.toString('hex'),
    privateKey: kp.privateKey.export({ format: 'pem', type: 'pkcs8' }),
  });
}

/** Reads what exportKeyPair wrote. */
export function importKeyPair(text) {
  const parsed = JSON.parse(text);
  const privateKey = crypto.createPrivateKey(parsed.privateKey);
  if (privateKey.asymmetricKeyType !== 'ed25519') throw new Error('not an Ed25519 key');
  const keyId = Buffer.from(parsed.keyId, 'hex');
  if (keyId.length !== 8) throw new Error('key id must be 8 bytes');
  const publicKey = crypto.createPublicKey(privateKey);
  return { publicKey, privateKey, keyId, publicKeyBytes: rawPublicKey(publicKey) };
}

/** The public key in minisign's public-key file format (two lines, each ending in a line feed). */
export function publicKeyFile(kp) {
  const body = Buffer.concat([PUBLIC_KEY_ALG, kp.keyId, kp.publicKeyBytes]).toString('base64');
  return `untrusted comment: minisign public key: ${keyIdHex(kp.keyId)}\n${body}\n`;
}

/** The public-key file as the updater's settings carry it: base64 of the file's text. */
export function publicKeyBase64(kp) {
  return Buffer.from(publicKeyFile(kp), 'utf8').toString('base64');
}

/**
 * Signs data and returns the signature file's text.
 * @param {Buffer} data
 * @param {object} kp key pair from generateKeyPair/importKeyPair
 * @param {{prehashed?: boolean, trustedComment?: string, untrustedComment?: string}} [options]
 */
export function sign(data, kp, options = {}) {
  const prehashed = options.prehashed !== false;
  const trustedComment = options.trustedComment ?? `timestamp:${Math.floor(Date.now() / 1000)}`;
  const untrustedComment = options.untrustedComment ?? 'signature from minisign secret key';
  if (/[\r\n]/.test(trustedComment) || /[\r\n]/.test(untrustedComment)) {
    throw new Error('comments must be a single line');
  }
  const message = prehashed ? crypto.createHash('blake2b512').update(data).digest() : Buffer.from(data);
  const signature = crypto.sign(null, message, kp.privateKey);
  const alg = Buffer.from(prehashed ? ALG_PREHASHED : ALG_PLAIN, 'ascii');
  const globalSignature = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment, 'utf8')]), kp.privateKey);
  return (
    `untrusted comment: ${untrustedComment}\n` +
    `${Buffer.concat([alg, kp.keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${trustedComment}\n` +
    `${globalSignature.toString('base64')}\n`
  );
}

/** Signature file text as the release description carries it: base64 of the text. */
export function signBase64(data, kp, options) {
  return Buffer.from(sign(data, kp, options), 'utf8').toString('base64');
}

function decodeExact(text, length, what) {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text)) throw new Error(`${what} is not base64`);
  const bytes = Buffer.from(text, 'base64');
  if (bytes.length !== length) throw new Error(`${what} has ${bytes.length} bytes, expected ${length}`);
  return bytes;
}

/** Parses a public-key file's text into {keyId, publicKey (KeyObject)}. */
export function parsePublicKeyFile(text) {
  const lines = text.split('\n');
  if (lines.length < 2 || !lines[0].startsWith('untrusted comment: ')) throw new Error('not a minisign public key');
  const bytes = decodeExact(lines[1].trim(), 42, 'public key');
  if (!bytes.subarray(0, 2).equals(PUBLIC_KEY_ALG)) throw new Error('unsupported public key algorithm');
  const keyId = bytes.subarray(2, 10);
  const publicKey = crypto.createPublicKey({
    key: { kty: 'OKP', crv: 'Ed25519', x: bytes.subarray(10).toString('base64url') },
    format: 'jwk',
  });
  return { keyId, publicKey };
}

/**
 * Checks a signature file against data and a public-key file (both texts, not base64).
 * Throws with a reason when anything does not hold; returns the trusted comment otherwise.
 */
export function verify(data, signatureText, publicKeyText) {
  const { keyId, publicKey } = parsePublicKeyFile(publicKeyText);
  const lines = signatureText.split('\n');
  if (lines.length < 4) throw new Error('signature file is incomplete');
  if (!lines[0].startsWith('untrusted comment: ')) throw new Error('signature file lacks its comment line');
  const sigBytes = decodeExact(lines[1].trim(), 74, 'signature');
  const alg = sigBytes.subarray(0, 2).toString('ascii');
  if (alg !== ALG_PLAIN && alg !== ALG_PREHASHED) throw new Error('unsupported signature algorithm');
  if (!sigBytes.subarray(2, 10).equals(keyId)) throw new Error('signature was made with another key');
  const signature = sigBytes.subarray(10);
  const message = alg === ALG_PREHASHED ? crypto.createHash('blake2b512').update(data).digest() : Buffer.from(data);
  if (!crypto.verify(null, message, publicKey, signature)) throw new Error('signature does not match the data');
  const prefix = 'trusted comment: ';
  if (!lines[2].startsWith(prefix)) throw new Error('signature file lacks its trusted comment');
  const trustedComment = lines[2].slice(prefix.length);
  const globalSignature = decodeExact(lines[3].trim(), 64, 'global signature');
  if (!crypto.verify(null, Buffer.concat([signature, Buffer.from(trustedComment, 'utf8')]), publicKey, globalSignature)) {
    throw new Error('trusted comment signature does not match');
  }
  return trustedComment;
}
