import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from './bounded.js';
import { startTestServer } from './helpers.js';

let ctx;
before(async () => {
  ctx = await startTestServer();
});
after(() => ctx?.stop());

/** Sends one keep-alive request on `socket` and resolves with the status line of its reply. */
function ask(socket) {
  return new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const head = text.indexOf('\r\n\r\n');
      if (head < 0) return;
      const length = Number(/content-length: *(\d+)/i.exec(text.slice(0, head))?.[1] ?? 0);
      if (text.length - head - 4 < length) return;
      socket.off('data', onData);
      resolve(text.slice(0, text.indexOf('\r\n')));
    };
    socket.on('data', onData);
    socket.once('error', reject);
    socket.once('close', () => reject(new Error('the server closed the connection')));
    socket.write(`GET /__admin/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n`);
  });
}

test('an idle kept-alive connection stays open until the client closes it', async () => {
  const socket = net.connect(Number(new URL(ctx.httpOrigin).port), '127.0.0.1');
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  let closedByServer = false;
  socket.on('end', () => (closedByServer = true));
  try {
    assert.equal(await ask(socket), 'HTTP/1.1 200 OK');
    // Longer than any idle time-out a Node server has by default (5 s).
    await new Promise((r) => setTimeout(r, 6000));
    assert.equal(closedByServer, false);
    assert.equal(await ask(socket), 'HTTP/1.1 200 OK');
  } finally {
    socket.destroy();
  }
});
