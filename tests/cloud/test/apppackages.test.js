import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from './bounded.js';
import yauzl from 'yauzl';
import { startTestServer } from './helpers.js';

let ctx;
let tmp;
before(async () => {
  ctx = await startTestServer();
  tmp = await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-apps-'));
});
after(async () => {
  await ctx.stop();
  await fs.rm(tmp, { recursive: true, force: true });
});

const lookup = async (app) => (await fetch(`${ctx.httpOrigin}/api/updater/${app}/win64/0.1.0`)).json();

/** A plain GET that also reports a body cut short: {status, headers, body, complete}. */
function download(urlText) {
  const url = new URL(urlText);
  url.protocol = 'http:';
  url.port = String(ctx.server.httpPort);
  return new Promise((resolve, reject) => {
    const req = http.get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', () => {});
      res.on('close', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete: res.complete }));
    });
    req.on('error', reject);
  });
}

function zipEntries(buffer) {
  return new Promise((resolve, reject) => {
    yauzl.fromBuffer(buffer, { lazyEntries: true }, (err, zip) => {
      if (err) return reject(err);
      const names = [];
      zip.on('entry', (entry) => {
        names.push(entry.fileName);
        zip.readEntry();
      });
      zip.on('end', () => resolve(names));
      zip.on('error', reject);
      zip.readEntry();
    });
  });
}

async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('application packages', () => {
  test('a "folder" archive holds every entry under one top-level folder', async () => {
    try {
      await ctx.seed({ apps: { kestril: { version: '2.0.0', layout: 'folder', padBytes: 1000 }, lumivar: { version: '2.0.0' } } });
      const folder = await download((await lookup('kestril')).url);
      assert.deepEqual(await zipEntries(folder.body), [
        'Kestril-2.0.0/',
        'Kestril-2.0.0/Kestril.exe',
        'Kestril-2.0.0/readme.txt',
        'Kestril-2.0.0/data.bin',
      ]);
      const flat = await download((await lookup('lumivar')).url);
      assert.deepEqual(await zipEntries(flat.body), ['Lumivar.exe']);
    } finally {
      await ctx.seed({ apps: { kestril: { version: '1.0.0' }, lumivar: { version: '1.0.0' } } });
    }
  });

  test('download controls: an error status, a body cut half way, a body sent slowly', async () => {
    const cases = [
      { name: 'error status', download: { status: 503 }, check: (r) => assert.equal(r.status, 503) },
      {
        name: 'cut half way',
        download: { cutAt: 0.5 },
        check: (r, whole) => {
          assert.equal(r.status, 200);
          assert.equal(Number(r.headers['content-length']), whole.length, 'the head promises the whole archive');
          assert.equal(r.complete, false);
          assert.ok(r.body.length > 0 && r.body.length < whole.length, `received ${r.body.length} of ${whole.length}`);
          assert.deepEqual(r.body, whole.subarray(0, r.body.length));
        },
      },
      {
        name: 'slow',
        download: { pieceBytes: 4096, pieceDelayMs: 5 },
        check: (r, whole) => {
          assert.equal(r.complete, true);
          assert.deepEqual(r.body, whole);
        },
      },
    ];
    try {
      for (const [i, c] of cases.entries()) {
        await ctx.seed({ apps: { brontesk: { version: '3.1.4', padBytes: 40000 } } });
        const whole = (await download((await lookup('brontesk')).url)).body;
        await ctx.seed({ apps: { brontesk: { version: '3.1.4', padBytes: 40000, download: c.download } } });
        const got = await download((await lookup('brontesk')).url);
        try {
          c.check(got, whole);
          // Every download is in the request log, a cut one too (its reply never finishes).
          const logged = await until('the download in the request log', async () =>
            (await ctx.state()).requests.filter((r) => r.path === '/downloads/Brontesk-3.1.4.zip')[2 * i + 1],
          );
          assert.deepEqual([logged.status, logged.cut === true], [got.status, !got.complete]);
        } catch (err) {
          err.message = `${c.name}: ${err.message}`;
          throw err;
        }
      }
    } finally {
      await ctx.seed({ apps: { brontesk: { version: '1.0.0' } } });
    }
  });

  test('offers the packages cannot honour are refused', async () => {
    const bad = [
      { layout: 'nested' },
      { padBytes: -1 },
      { download: { status: 42 } },
      { download: { cutAt: 1.5 } },
      { download: { pieceBytes: 0 } },
      { download: 'slow' },
    ];
    for (const extra of bad) {
      const res = await fetch(`${ctx.httpOrigin}/__admin/seed`, { method: 'POST', body: JSON.stringify({ apps: { kestril: { version: '1.0.0', ...extra } } }) });
      assert.equal(res.status, 400, JSON.stringify(extra));
    }
  });

  test('the Brontesk executable records "start" and serves its loopback service until told to end', async () => {
    const archive = await download((await lookup('brontesk')).url);
    const entries = await zipEntries(archive.body);
    assert.deepEqual(entries, ['Brontesk.exe']);
    const exe = path.join(tmp, 'Brontesk.exe');
    await new Promise((resolve, reject) => {
      yauzl.fromBuffer(archive.body, { lazyEntries: true }, (err, zip) => {
        if (err) return reject(err);
        zip.on('entry', (entry) =>
          zip.openReadStream(entry, async (e, stream) => {
            if (e) return reject(e);
            const chunks = [];
            for await (const c of stream) chunks.push(c);
            await fs.writeFile(exe, Buffer.concat(chunks), { mode: 0o755 });
            resolve();
          }),
        );
        zip.readEntry();
      });
    });

    const port = await freePort();
    const env = { PATH: process.env.PATH, VELLORA_TEST_BRONTESK_PORT: String(port) };
    const service = spawn(exe, ['start'], { env, stdio: 'ignore' });
    const ended = new Promise((r) => service.on('exit', (code) => r(code)));
    try {
      await until('the service to listen', () => fs.readFile(`${exe}.pid`, 'utf8'));
      assert.equal(await fs.readFile(`${exe}.args`, 'utf8'), 'start\n');

      const alive = await fetch(`http://127.0.0.1:${port}/`);
      assert.equal(alive.status, 200);
      assert.deepEqual(await alive.json(), { status: 'running' });

      // A second copy finds the port taken and ends on its own.
      const second = spawn(exe, ['start'], { env, stdio: 'ignore' });
      assert.equal(await new Promise((r) => second.on('exit', r)), 0);

      const bye = await fetch(`http://127.0.0.1:${port}/events/shutdown`, { method: 'POST', headers: { Accept: 'application/json' } });
      assert.equal(bye.status, 200);
      assert.equal(typeof (await bye.json()), 'object');
      assert.equal(await ended, 0);
      assert.deepEqual((await fs.readFile(`${exe}.requests`, 'utf8')).split('\n'), ['GET /', 'listen failed: EADDRINUSE', 'POST /events/shutdown', '']);
      await assert.rejects(fs.access(`${exe}.pid`));
      // Started with anything else it only records its arguments.
      await new Promise((r) => spawn(exe, ['--id-token', 'x y'], { env, stdio: 'ignore' }).on('exit', r));
      assert.equal(await fs.readFile(`${exe}.args`, 'utf8'), '--id-token\nx y\n');
    } finally {
      service.kill('SIGKILL');
    }
  });
});
