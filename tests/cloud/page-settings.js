#!/usr/bin/env node
// Test tooling: writes the pages' settings of a test build whose stand-in listens on the given
// HTTPS port (the build embeds them through -DVELLORA_PAGE_SETTINGS=<file>).
//   node page-settings.js --port N [--out FILE]
import fs from 'node:fs';
import process from 'node:process';
import { testPageSettings } from './lib/environments.js';

const args = process.argv.slice(2);
let port;
let out;
for (let i = 0; i < args.length; i += 1) {
  if (args[i] === '--port') port = args[++i];
  else if (args[i] === '--out') out = args[++i];
  else {
    process.stderr.write(`page-settings: unknown option ${args[i]}\nusage: node page-settings.js --port N [--out FILE]\n`);
    process.exit(2);
  }
}
if (!/^\d+$/.test(port ?? '') || Number(port) < 1 || Number(port) > 65535) {
  process.stderr.write('page-settings: --port takes the HTTPS port of the stand-in\n');
  process.exit(2);
}
const text = `${JSON.stringify(testPageSettings(Number(port)), null, 2)}\n`;
// Rewritten only on a change, so the build does not configure again for nothing.
if (!out) process.stdout.write(text);
else if (!fs.existsSync(out) || fs.readFileSync(out, 'utf8') !== text) fs.writeFileSync(out, text);
