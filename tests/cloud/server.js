#!/usr/bin/env node
// Test tooling: the local stand-in of the maker's cloud. Never part of a release.
//   node server.js [--port N] [--http-port N|off] [--host H] [--state-dir DIR]
//                  [--seed FILE] [--ca-out PATH] [--prepare]
// Prints one JSON line when ready (ports, CA path, keys, endpoints); ends on SIGTERM/SIGINT.
import fs from 'node:fs/promises';
import process from 'node:process';
import { prepareState, startServer } from './lib/app.js';
import * as minisign from './minisign.js';

function usage(message) {
  if (message) process.stderr.write(`vellora-cloud: ${message}\n`);
  process.stderr.write(
    'usage: node server.js [--port N] [--http-port N|off] [--host H] [--state-dir DIR] [--seed FILE] [--ca-out PATH] [--prepare]\n',
  );
  process.exit(2);
}

function parsePort(text, name) {
  if (!/^\d+$/.test(text ?? '') || Number(text) > 65535) usage(`${name} takes a port number (0 picks a free one)`);
  return Number(text);
}

async function main(argv) {
  const opts = {
    port: parsePort(process.env.VELLORA_CLOUD_PORT ?? '8443', 'VELLORA_CLOUD_PORT'),
    httpPort: 0,
    stateDir: process.env.VELLORA_CLOUD_STATE_DIR,
    caOut: process.env.VELLORA_CLOUD_CA_OUT,
  };
  let seedFile = process.env.VELLORA_CLOUD_SEED;
  let prepareOnly = false;
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    switch (arg) {
      case '--port': opts.port = parsePort(value(), arg); break;
      case '--http-port': {
        const v = value();
        opts.httpPort = v === 'off' ? null : parsePort(v, arg);
        break;
      }
      case '--host': opts.host = value(); break;
      case '--state-dir': opts.stateDir = value(); break;
      case '--seed': seedFile = value(); break;
      case '--ca-out': opts.caOut = value(); break;
      case '--prepare': prepareOnly = true; break;
      case '--help': case '-h': usage(); break;
      default: usage(`unknown option ${arg}`);
    }
  }
  if (seedFile) {
    try {
      opts.seed = JSON.parse(await fs.readFile(seedFile, 'utf8'));
    } catch (err) {
      usage(`cannot read the seed ${seedFile}: ${err.message}`);
    }
  }
  if (prepareOnly) {
    const { stateDir, tls, updaterKey } = await prepareState(opts);
    process.stdout.write(`${JSON.stringify({ event: 'prepared', stateDir, caPath: tls.caPath, updaterPubkey: minisign.publicKeyBase64(updaterKey) })}\n`);
    return;
  }
  // The handlers are in place before the ready line goes out: a caller may send the signal as
  // soon as it reads that line, and a signal with no handler yet ends the process with its default
  // action instead of a clean stop.
  const starting = startServer(opts);
  const stop = () => {
    starting
      .then((server) => server.close())
      .catch(() => {})
      .finally(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  const server = await starting;
  process.stdout.write(`${JSON.stringify(server.info)}\n`);
}

main(process.argv.slice(2)).catch((err) => {
  process.stderr.write(`vellora-cloud: ${err.stack ?? err}\n`);
  process.exit(1);
});
