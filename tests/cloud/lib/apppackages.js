// The application packages the stand-in serves: per application a ZIP that holds its executable,
// a small program of ours that records its command line beside itself, and the ways a test makes
// one download go wrong or slow enough to watch.
//
// An offer (seed section `apps`, one entry per application) may carry, besides `version`:
//   layout: "flat" (default: the executable at the top of the archive) or "folder" (every entry
//           under one top-level folder "<App>-<version>/", with a readme beside the executable,
//           as real packages are made);
//   padBytes: an extra stored entry "data.bin" of that many bytes, so a download has many pieces;
//   download: {status}            the archive answers this status (JSON body, with a length);
//             {cutAt}             the head promises the whole archive, the connection drops after
//                                 this fraction (0 to 1) of the body;
//             {pieceBytes, pieceDelayMs}  the body goes out in pieces of that size, one every
//                                 pieceDelayMs, so "Downloading n%" can be watched.
import crypto from 'node:crypto';
import yazl from 'yazl';
import { corsHeaders, sendJson } from './http.js';

export const APP_NAMES = { kestril: 'Kestril', lumivar: 'Lumivar', brontesk: 'Brontesk' };

// The loopback service of Brontesk: the pages ask it whether it runs and tell it to end.
export const BRONTESK_PORT = 53259;

/** The stand-in executable of Kestril and Lumivar: records its command line, one argument a line. */
export function recorderScript(title) {
  return [
    '#!/bin/sh',
    `# ${title}: stand-in executable served by the test cloud.`,
    '# Writes its arguments, one a line, to $VELLORA_TEST_ARGS_FILE or to <itself>.args,',
    '# through a temporary file so a reader never sees half a command line.',
    'out="${VELLORA_TEST_ARGS_FILE:-$0.args}"',
    'tmp="$out.tmp.$$"',
    ': > "$tmp" || exit 1',
    'for arg in "$@"; do printf \'%s\\n\' "$arg" >> "$tmp"; done',
    'mv -f "$tmp" "$out"',
    '',
  ].join('\n');
}

/**
 * The stand-in executable of Brontesk: records its command line like the others and, started
 * with the single argument "start", serves GET "/" and POST "/events/shutdown" on
 * 127.0.0.1:53259 (VELLORA_TEST_BRONTESK_PORT overrides the port for the stand-in's own tests)
 * until it is told to end. Every request it answers is appended to <itself>.requests; its
 * process id goes to <itself>.pid once it listens. A port already taken (another copy runs)
 * ends it quietly, as a second start of a real service would. It never outlives ten minutes, so
 * a test that loses track of it leaves nothing behind for long.
 */
export function bronteskScript(title) {
  return [
    `#!${process.execPath}`,
    `// ${title}: stand-in executable served by the test cloud.`,
    "'use strict';",
    "const fs = require('fs');",
    "const http = require('http');",
    'const self = process.argv[1];',
    'const args = process.argv.slice(2);',
    "const out = process.env.VELLORA_TEST_ARGS_FILE || self + '.args';",
    "const tmp = out + '.tmp.' + process.pid;",
    "fs.writeFileSync(tmp, args.map((a) => a + '\\n').join(''));",
    'fs.renameSync(tmp, out);',
    "if (args.length !== 1 || args[0] !== 'start') process.exit(0);",
    `const port = Number(process.env.VELLORA_TEST_BRONTESK_PORT || ${BRONTESK_PORT});`,
    "const note = (line) => fs.appendFileSync(self + '.requests', line + '\\n');",
    'const server = http.createServer((req, res) => {',
    "  const path = req.url.split('?')[0];",
    "  note(req.method + ' ' + path);",
    '  const reply = (status, body) => {',
    '    const text = JSON.stringify(body);',
    "    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });",
    '    res.end(text);',
    '  };',
    "  if (req.method === 'GET' && path === '/') return reply(200, { status: 'running' });",
    "  if (req.method === 'POST' && path === '/events/shutdown') {",
    "    reply(200, { status: 'shutting down' });",
    "    res.on('finish', () => { try { fs.rmSync(self + '.pid', { force: true }); } finally { process.exit(0); } });",
    '    return;',
    '  }',
    "  reply(404, { message: 'Not Found' });",
    '});',
    "server.on('error', (e) => { note('listen failed: ' + e.code); process.exit(0); });",
    "server.listen(port, '127.0.0.1', () => fs.writeFileSync(self + '.pid', String(process.pid)));",
    "setTimeout(() => { fs.rmSync(self + '.pid', { force: true }); process.exit(0); }, 10 * 60 * 1000);",
    '',
  ].join('\n');
}

function executableOf(app, version) {
  const title = `${APP_NAMES[app]} ${version}`;
  return Buffer.from(app === 'brontesk' ? bronteskScript(title) : recorderScript(title), 'utf8');
}

/** A ZIP of `entries` ({name, data, mode, compress}; `data` null makes a folder entry), in memory. */
export function zipOf(entries) {
  return new Promise((resolve, reject) => {
    const zip = new yazl.ZipFile();
    const mtime = new Date('2024-01-01T00:00:00Z');
    for (const { name, data, mode, compress = true } of entries) {
      if (data === null) zip.addEmptyDirectory(name, { mtime });
      else zip.addBuffer(data, name, { mode, mtime, compress });
    }
    zip.end();
    const chunks = [];
    zip.outputStream.on('data', (c) => chunks.push(c));
    zip.outputStream.on('end', () => resolve(Buffer.concat(chunks)));
    zip.outputStream.on('error', reject);
  });
}

/** Refuses an offer the packages cannot honour (the message names the field). */
export function checkOffer(app, offer) {
  if (offer === null || offer.status !== undefined || offer.body !== undefined) return;
  if (offer.layout !== undefined && !['flat', 'folder'].includes(offer.layout)) throw new Error(`apps.${app}.layout must be "flat" or "folder"`);
  if (offer.padBytes !== undefined && !(Number.isInteger(offer.padBytes) && offer.padBytes >= 0 && offer.padBytes <= 64 * 1024 * 1024)) {
    throw new Error(`apps.${app}.padBytes must be a whole number of bytes up to 64 MiB`);
  }
  const d = offer.download;
  if (d === undefined) return;
  if (d === null || typeof d !== 'object' || Array.isArray(d)) throw new Error(`apps.${app}.download must be an object`);
  if (d.status !== undefined && !(Number.isInteger(d.status) && d.status >= 100 && d.status <= 599)) throw new Error(`apps.${app}.download.status must be an HTTP status`);
  if (d.cutAt !== undefined && !(typeof d.cutAt === 'number' && d.cutAt >= 0 && d.cutAt < 1)) throw new Error(`apps.${app}.download.cutAt must be a fraction from 0 up to 1`);
  for (const key of ['pieceBytes', 'pieceDelayMs']) {
    if (d[key] !== undefined && !(Number.isInteger(d[key]) && d[key] > 0)) throw new Error(`apps.${app}.download.${key} must be a positive whole number`);
  }
}

/** What decides an archive's bytes: the same key gives the same archive. */
export function archiveKey(app, version, offer) {
  return JSON.stringify([app, version, offer?.layout ?? 'flat', offer?.padBytes ?? 0]);
}

/** The archive of `app` in `version`, laid out as `offer` asks (offer may be absent). */
export function buildArchive(app, version, offer) {
  const title = APP_NAMES[app];
  const exe = { name: `${title}.exe`, data: executableOf(app, version), mode: 0o100755 };
  const entries = [exe];
  if (offer?.padBytes) entries.push({ name: 'data.bin', data: crypto.randomBytes(offer.padBytes), mode: 0o100644, compress: false });
  if (offer?.layout === 'folder') {
    const top = `${title}-${version}/`;
    const readme = { name: 'readme.txt', data: Buffer.from(`${title} ${version}\n`), mode: 0o100644 };
    return zipOf([{ name: top, data: null }, ...[exe, readme, ...entries.slice(1)].map((e) => ({ ...e, name: top + e.name }))]);
  }
  return zipOf(entries);
}

/** Sends an application archive under the offer's download controls. */
export function serveArchive(req, res, data, control = {}) {
  if (control.status !== undefined) {
    return sendJson(req, res, control.status, { message: `Download answered ${control.status} by the test cloud` });
  }
  res.writeHead(200, { ...corsHeaders(req), 'Content-Type': 'application/zip', 'Content-Length': String(data.length) });
  if (req.method === 'HEAD') return res.end();
  const limit = control.cutAt !== undefined ? Math.floor(data.length * control.cutAt) : data.length;
  const piece = control.pieceBytes ?? (control.pieceDelayMs ? 16384 : data.length);
  const delay = control.pieceDelayMs ?? 0;
  let at = 0;
  let timer = null;
  res.on('close', () => clearTimeout(timer));
  const next = () => {
    if (at >= limit) {
      // A cut body: the client has the head's length and less than that; drop the connection.
      if (limit < data.length) res.destroy();
      else res.end();
      return;
    }
    const end = Math.min(at + piece, limit);
    const chunk = data.subarray(at, end);
    at = end;
    // The next piece (or the cut) waits until this one has been handed to the connection, so
    // a cut body really delivers its first part.
    res.write(chunk, (err) => {
      if (err) return;
      if (delay) timer = setTimeout(next, delay);
      else next();
    });
  };
  next();
}
