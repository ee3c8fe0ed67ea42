import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from './bounded.js';
import { promisify } from 'node:util';
import yauzl from 'yauzl';
import * as minisign from '../minisign.js';
import { httpsRequest, startTestServer } from './helpers.js';

const run = promisify(execFile);
let ctx;
let tmp;
before(async () => {
  ctx = await startTestServer();
  tmp = await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-upd-'));
});
after(async () => {
  await ctx.stop();
  await fs.rm(tmp, { recursive: true, force: true });
});

async function get(url) {
  const res = await httpsRequest(ctx, url);
  return { ...res, json: () => JSON.parse(res.body.toString('utf8')) };
}

function readZip(buffer) {
  return new Promise((resolve, reject) => {
    yauzl.fromBuffer(buffer, { lazyEntries: true }, (err, zip) => {
      if (err) return reject(err);
      const entries = [];
      zip.on('entry', (entry) => {
        zip.openReadStream(entry, (e, stream) => {
          if (e) return reject(e);
          const chunks = [];
          stream.on('data', (c) => chunks.push(c));
          stream.on('end', () => {
            entries.push({ name: entry.fileName, mode: (entry.externalFileAttributes >>> 16) & 0o7777, method: entry.compressionMethod, data: Buffer.concat(chunks) });
            zip.readEntry();
          });
        });
      });
      zip.on('end', () => resolve(entries));
      zip.on('error', reject);
      zip.readEntry();
    });
  });
}

describe('application updates', () => {
  test('each application names a ZIP holding an executable that records its command line', async () => {
    const args = ['--access-token', 'a b c', '--username', 'anna.berg@example.com', '--cache-path', '/tmp/x y/Cache', '--empty', ''];
    for (const [app, title] of [['kestril', 'Kestril'], ['lumivar', 'Lumivar'], ['brontesk', 'Brontesk']]) {
      const lookup = await get(`${ctx.server.info.baseUrl}/updater/${app}/win64/0.1.0`);
      assert.equal(lookup.status, 200, app);
      const info = lookup.json();
      assert.deepEqual(Object.keys(info).sort(), ['url', 'version']);
      assert.equal(info.version, '1.0.0');
      assert.ok(info.url.startsWith(`${ctx.httpsOrigin}/`), info.url);

      const archive = await get(info.url);
      assert.equal(archive.status, 200);
      assert.equal(Number(archive.headers['content-length']), archive.body.length);
      const entries = await readZip(archive.body);
      assert.deepEqual(entries.map((e) => e.name), [`${title}.exe`]);
      assert.equal(entries[0].mode & 0o111, 0o111, 'executable bit kept');
      assert.equal(entries[0].method, 8, 'deflated');

      const dir = path.join(tmp, app);
      await fs.mkdir(dir, { recursive: true });
      const exe = path.join(dir, `${title}.exe`);
      await fs.writeFile(exe, entries[0].data, { mode: entries[0].mode });
      await run(exe, args, { env: { PATH: process.env.PATH } });
      assert.deepEqual((await fs.readFile(`${exe}.args`, 'utf8')).split('\n'), [...args, '']);
      // Brontesk started with "start" stays up as a service: apppackages.test.js covers it.
      if (app === 'brontesk') continue;
      const named = path.join(tmp, `${app}-args.txt`);
      await run(exe, ['start'], { env: { PATH: process.env.PATH, VELLORA_TEST_ARGS_FILE: named } });
      assert.equal(await fs.readFile(named, 'utf8'), 'start\n');
    }
  });

  test('offers are seedable: another version, a null reply, an error status', async () => {
    try {
      await ctx.seed({ apps: { kestril: { version: '1.2.10' }, lumivar: null, brontesk: { status: 500, body: { message: 'down' } } } });
      const k = (await get(`${ctx.server.info.baseUrl}/updater/kestril/win64/0.1.0`)).json();
      assert.equal(k.version, '1.2.10');
      assert.match(k.url, /\/Kestril-1\.2\.10\.zip$/);
      const zip = await get(k.url);
      assert.equal((await readZip(zip.body))[0].data.toString().includes('Kestril 1.2.10'), true);
      const l = await get(`${ctx.server.info.baseUrl}/updater/lumivar/win64/0.1.0`);
      assert.equal(l.body.toString(), 'null');
      assert.equal((await get(`${ctx.server.info.baseUrl}/updater/brontesk/win64/0.1.0`)).status, 500);
      assert.equal((await get(`${ctx.server.info.baseUrl}/updater/other/win64/0.1.0`)).status, 404);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('launcher self-update', () => {
  const releaseUrl = () => `${ctx.httpsOrigin}/updater/launcher/linux/2.1.10`;
  const pubkeyText = async () => Buffer.from((await (await fetch(`${ctx.httpOrigin}/__admin/updater-pubkey`)).text()), 'base64').toString('utf8');

  test('the public key is offered in the form the launcher build takes', async () => {
    const b64 = await (await fetch(`${ctx.httpOrigin}/__admin/updater-pubkey`)).text();
    assert.match(b64, /^[A-Za-z0-9+/]{152}$/);
    const text = Buffer.from(b64, 'base64').toString('utf8');
    const lines = text.split('\n');
    assert.equal(text.length, 114);
    assert.deepEqual(lines.map((l) => l.length), [56, 56, 0]);
    assert.equal(await fs.readFile(ctx.server.info.updaterPubkeyPath, 'utf8'), text);
  });

  test('no update answers 204', async () => {
    const res = await get(releaseUrl());
    assert.equal(res.status, 204);
    assert.equal(res.body.length, 0);
  });

  async function release(mode, extra = {}) {
    await ctx.seed({ launcher: { mode, version: '2.1.11', notes: 'Fixes', pubDate: '2025-02-03T04:05:06Z', ...extra } });
    const res = await get(releaseUrl());
    assert.equal(res.status, 200);
    const body = res.json();
    const pkg = await get(body.platforms['linux-x86_64'].url);
    assert.equal(Number(pkg.headers['content-length']), pkg.body.length);
    const signature = Buffer.from(body.platforms['linux-x86_64'].signature, 'base64').toString('utf8');
    return { body, pkg: pkg.body, signature };
  }

  test('a signed package verifies against the offered key; tampered and wrong-key ones do not', async () => {
    try {
      const pub = await pubkeyText();
      const good = await release('signed');
      assert.deepEqual(Object.keys(good.body).sort(), ['notes', 'platforms', 'pub_date', 'version']);
      assert.equal(good.body.version, '2.1.11');
      assert.equal(good.body.pub_date, '2025-02-03T04:05:06Z');
      assert.deepEqual(Object.keys(good.body.platforms).sort(), ['linux-x86_64', 'windows-x86_64']);
      assert.match(minisign.verify(good.pkg, good.signature, pub), /^timestamp:\d+\tfile:Vellora-2\.1\.11$/);
      assert.ok(good.pkg.toString().startsWith('#!/bin/sh'));

      const tampered = await release('tampered');
      assert.throws(() => minisign.verify(tampered.pkg, tampered.signature, pub), /does not match the data/);
      assert.equal(tampered.pkg.length, good.pkg.length);

      const wrongKey = await release('wrong-key');
      assert.throws(() => minisign.verify(wrongKey.pkg, wrongKey.signature, pub), /another key/);

      const truncated = await release('truncated-signature');
      assert.throws(() => minisign.verify(truncated.pkg, truncated.signature, pub), /incomplete/);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });

  test('packages can be archives or a given file, and served without a length', async () => {
    try {
      const pub = await pubkeyText();
      const file = path.join(tmp, 'NewVellora');
      await fs.writeFile(file, '#!/bin/sh\necho new\n', { mode: 0o755 });
      const zipped = await release('signed', { format: 'zip', packageFile: file });
      minisign.verify(zipped.pkg, zipped.signature, pub);
      const [entry] = await readZip(zipped.pkg);
      assert.equal(entry.name, 'Vellora');
      assert.equal(entry.data.toString(), '#!/bin/sh\necho new\n');
      await ctx.seed({ launcher: { mode: 'signed', version: '2.1.11', omitContentLength: true } });
      const chunked = await get((await get(releaseUrl())).json().platforms['linux-x86_64'].url);
      assert.equal(chunked.headers['content-length'], undefined);
      assert.equal(chunked.headers['transfer-encoding'], 'chunked');
      assert.ok(chunked.body.toString().startsWith('#!/bin/sh'));
      const tarred = await release('signed', { format: 'tar.gz' });
      minisign.verify(tarred.pkg, tarred.signature, pub);
      assert.deepEqual([...tarred.pkg.subarray(0, 2)], [0x1f, 0x8b]);
      for (const launcher of [{ mode: 'bogus' }, { mode: 'signed', version: '2.2.0', packageFile: path.join(tmp, 'missing') }]) {
        const bad = await fetch(`${ctx.httpOrigin}/__admin/seed`, { method: 'POST', body: JSON.stringify({ launcher }) });
        assert.equal(bad.status, 400, JSON.stringify(launcher));
      }
      // A refused seed changes nothing: the tar.gz release is still offered.
      assert.equal((await get(releaseUrl())).json().platforms['linux-x86_64'].url.endsWith('.tar.gz'), true);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('status banner', () => {
  test('answers the seeded notice, or the seeded status', async () => {
    const url = ctx.server.info.statusUrl;
    assert.deepEqual((await get(url)).json().data.attributes, { isActive: false, status: 'info', content: '' });
    try {
      await ctx.seed({ banner: { isActive: true, status: 'warning', content: '**Maintenance** tonight' } });
      assert.deepEqual((await get(url)).json().data.attributes, { isActive: true, status: 'warning', content: '**Maintenance** tonight' });
      await ctx.seed({ banner: { httpStatus: 204 } });
      const empty = await get(url);
      assert.equal(empty.status, 204);
      assert.equal(empty.body.length, 0);
    } finally {
      await fetch(`${ctx.httpOrigin}/__admin/reset`, { method: 'POST' });
    }
  });
});

describe('minisign module', () => {
  // Parsed here by hand and checked with crypto.verify, so a fault in minisign.verify
  // cannot hide one in minisign.sign.
  function parts(signatureText) {
    const lines = signatureText.split('\n');
    const sig = Buffer.from(lines[1], 'base64');
    return { alg: sig.subarray(0, 2).toString(), keyId: sig.subarray(2, 10), signature: sig.subarray(10), comment: lines[2].replace(/^trusted comment: /, ''), global: Buffer.from(lines[3], 'base64') };
  }

  test('plain and pre-hashed signatures verify as Ed25519, with the global signature over the comment', () => {
    const kp = minisign.generateKeyPair();
    const pub = minisign.parsePublicKeyFile(minisign.publicKeyFile(kp));
    assert.ok(pub.keyId.equals(kp.keyId));
    const data = crypto.randomBytes(5000);
    for (const prehashed of [false, true]) {
      const text = minisign.sign(data, kp, { prehashed, trustedComment: 'timestamp:1700000000\tfile:pkg' });
      assert.match(text, /^untrusted comment: .+\n[A-Za-z0-9+/=]{100}\ntrusted comment: timestamp:1700000000\tfile:pkg\n[A-Za-z0-9+/=]{88}\n$/);
      const p = parts(text);
      assert.equal(p.alg, prehashed ? 'ED' : 'Ed');
      assert.ok(p.keyId.equals(kp.keyId));
      const message = prehashed ? crypto.createHash('blake2b512').update(data).digest() : data;
      assert.ok(crypto.verify(null, message, pub.publicKey, p.signature));
      assert.ok(crypto.verify(null, Buffer.concat([p.signature, Buffer.from(p.comment)]), pub.publicKey, p.global));
      assert.equal(crypto.verify(null, Buffer.concat([p.signature, Buffer.from('timestamp:1')]), pub.publicKey, p.global), false);
      const changed = text.replace('file:pkg', 'file:pkh');
      assert.throws(() => minisign.verify(data, changed, minisign.publicKeyFile(kp)), /trusted comment/);
    }
  });

  test('a key pair survives export and import', () => {
    const kp = minisign.generateKeyPair();
    const again = minisign.importKeyPair(minisign.exportKeyPair(kp));
    assert.equal(minisign.publicKeyFile(again), minisign.publicKeyFile(kp));
    minisign.verify(Buffer.from('x'), minisign.sign(Buffer.from('x'), again), minisign.publicKeyFile(kp));
  });
});
