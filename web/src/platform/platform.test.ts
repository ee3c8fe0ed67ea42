import { afterEach, describe, expect, it, vi } from 'vitest';
import { channelId, installFakeShell } from '../test/fakeShell';
import { Channel } from './channel';
import { invoke } from './core';
import { emit, listen } from './event';
import { fetch } from './http';
import { check, type DownloadEvent } from './updater';
import { getCurrentWindow } from './window';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('invoke', () => {
  it('resolves with the JSON reply', async () => {
    const shell = installFakeShell();
    shell.on('read_config', () => ({ environment: 'test', apps: [] }));
    await expect(invoke('read_config')).resolves.toEqual({ environment: 'test', apps: [] });
    expect(shell.calls.at(-1)).toEqual({ cmd: 'read_config', args: {} });
  });

  it.each([
    ['an Error wrapping the text', new Error('Command nope not found')],
    ['a bare string', 'Command nope not found'],
    ['a record with a message', { message: 'Command nope not found', code: 7 }],
  ])('rejects with the plain text when the transport rejects with %s', async (_, reason) => {
    const shell = installFakeShell();
    shell.internals.invoke = () => Promise.reject(reason);
    const err = await invoke('nope').catch((e: unknown) => e);
    expect(err).toBe('Command nope not found');
  });

  it('rejects (never throws) when no shell is present', async () => {
    delete window.__VELLORA_INTERNALS__;
    const pending = invoke('read_config');
    await expect(pending).rejects.toBeTypeOf('string');
  });

  it('falls back to the script message handler and posts {cmd, args}', async () => {
    const postMessage = vi.fn().mockResolvedValue(42);
    window.webkit = { messageHandlers: { vellora: { postMessage } } };
    try {
      await expect(invoke('gitversion', { a: 1 })).resolves.toBe(42);
      expect(postMessage).toHaveBeenCalledWith({ cmd: 'gitversion', args: { a: 1 } });
    } finally {
      delete window.webkit;
    }
  });
});

describe('events', () => {
  it('listen delivers {event, id, payload} until unlisten', async () => {
    const shell = installFakeShell('splash_window');
    const seen: unknown[] = [];
    const unlisten = await getCurrentWindow().listen('splash-start', (e) => seen.push(e));
    const [registered] = shell.listeners('splash-start');
    expect(shell.callsOf('plugin:event|listen')[0].args).toEqual({
      event: 'splash-start',
      target: { kind: 'Any' },
      handler: registered.handler,
    });

    shell.emitEvent('splash-start');
    expect(seen).toEqual([{ event: 'splash-start', id: registered.eventId, payload: null }]);

    await unlisten();
    expect(shell.callsOf('plugin:event|unlisten')[0].args).toEqual({
      event: 'splash-start',
      eventId: registered.eventId,
    });
    shell.emitEvent('splash-start');
    // Even a delivery the shell had already started is dropped once unlisten was called.
    shell.internals.runCallback(registered.handler, { event: 'splash-start', id: 1, payload: null });
    expect(seen).toHaveLength(1);
  });

  it.each([
    ['no payload', undefined, null],
    ['a record', { step: 1 }, { step: 1 }],
    ['false', false, false],
    ['zero', 0, 0],
  ])('emit with %s sends that payload', async (_, payload, sent) => {
    const shell = installFakeShell();
    await emit('splash-ready', payload);
    expect(shell.callsOf('plugin:event|emit')[0].args).toEqual({ event: 'splash-ready', payload: sent });
  });

  it('refuses an event name with characters the shell does not accept', async () => {
    const shell = installFakeShell();
    await expect(emit('bad name!')).rejects.toThrow(/Invalid event name/);
    await expect(listen('a.b', () => {})).rejects.toThrow(/Invalid event name/);
    expect(shell.calls).toHaveLength(0);
  });

  it('window commands carry the window label', async () => {
    const shell = installFakeShell('main');
    for (const cmd of ['minimize', 'toggle_maximize', 'close']) shell.on(`plugin:window|${cmd}`, () => null);
    shell.on('plugin:window|is_maximized', () => true);
    const win = getCurrentWindow();
    await win.minimize();
    await win.toggleMaximize();
    await win.close();
    await expect(win.isMaximized()).resolves.toBe(true);
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }],
      ['plugin:window|close', { label: 'main' }],
      ['plugin:window|is_maximized', { label: 'main' }],
    ]);
  });
});

describe('Channel', () => {
  it('delivers queued messages in order, also when the shell signals again mid-fetch', async () => {
    const shell = installFakeShell();
    const got: number[] = [];
    const channel = new Channel<number>((n) => got.push(n));
    expect(JSON.parse(JSON.stringify({ c: channel }))).toEqual({ c: { __channel__: channel.id } });

    shell.pushChannel(channel.id, 1, 2);
    // Arrives while the first fetch is still on its way: must come after 1 and 2.
    shell.pushChannel(channel.id, 3);
    await flush();
    shell.pushChannel(channel.id, 4, 5);
    await channel.drain();
    expect(got).toEqual([1, 2, 3, 4, 5]);
    const fetches = shell.callsOf('plugin:__channel__|fetch');
    expect(fetches.every((c) => c.args.channel === channel.id)).toBe(true);
  });

  it('keeps delivering after a handler throws', async () => {
    const shell = installFakeShell();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: string[] = [];
    const channel = new Channel<string>((m) => {
      if (m === 'bad') throw new Error('boom');
      got.push(m);
    });
    shell.pushChannel(channel.id, 'a', 'bad', 'b');
    await channel.drain();
    expect(got).toEqual(['a', 'b']);
  });
});

function b64(text: string): string {
  return btoa(text);
}

function httpShell(reply: { status: number; statusText?: string; url?: string; headers?: [string, string][] }, chunks: string[] = []) {
  const shell = installFakeShell();
  shell.on('plugin:http|fetch', () => 7);
  shell.on('plugin:http|fetch_send', () => ({
    status: reply.status,
    statusText: reply.statusText ?? 'OK',
    url: reply.url ?? 'https://api.example.test/final',
    headers: reply.headers ?? [['content-type', 'application/json']],
    rid: 8,
  }));
  shell.on('plugin:http|fetch_read_body', (args) => {
    const id = channelId(args.streamChannel);
    shell.pushChannel(id, ...chunks.map((c) => ({ data: b64(c) })), { end: true });
    return null;
  });
  shell.on('plugin:http|fetch_cancel', () => null);
  shell.on('plugin:resources|close', () => null);
  return shell;
}

describe('fetch through the HTTP bridge', () => {
  it('sends method, url, headers and a base64 body, and streams the reply body', async () => {
    const shell = httpShell({ status: 201, statusText: 'Created' }, ['{"a":', '1}']);
    const response = await fetch('https://api.example.test/x', {
      method: 'post',
      headers: { Accept: 'application/json' },
      body: JSON.stringify({ q: 'é' }),
    });
    expect(shell.callsOf('plugin:http|fetch')[0].args).toEqual({
      clientConfig: {
        method: 'POST',
        url: 'https://api.example.test/x',
        headers: [
          ['accept', 'application/json'],
          ['content-type', 'text/plain;charset=UTF-8'],
        ],
        data: btoa(unescape(encodeURIComponent('{"q":"é"}'))),
      },
    });
    expect(response).toBeInstanceOf(Response);
    expect(response.status).toBe(201);
    expect(response.statusText).toBe('Created');
    expect(response.ok).toBe(true);
    expect(response.url).toBe('https://api.example.test/final');
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(JSON.stringify(response)).toBe('{}');
    await expect(response.json()).resolves.toEqual({ a: 1 });
  });

  it('a GET sends no body', async () => {
    const shell = httpShell({ status: 200 }, ['ok']);
    const response = await fetch('https://api.example.test/x');
    expect((shell.callsOf('plugin:http|fetch')[0].args.clientConfig as { data: unknown }).data).toBeNull();
    await expect(response.text()).resolves.toBe('ok');
  });

  it.each([204, 205, 304])('status %i has a null body and the body resource is closed', async (status) => {
    const shell = httpShell({ status, statusText: '' });
    const response = await fetch('https://api.example.test/x');
    expect(response.body).toBeNull();
    expect(response.status).toBe(status);
    expect(JSON.stringify(response)).toBe('{}');
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(0);
    expect(shell.callsOf('plugin:resources|close')[0].args).toEqual({ rid: 8 });
  });

  it('passes the bridge refusal text on unchanged', async () => {
    const shell = installFakeShell();
    shell.on('plugin:http|fetch', () => {
      throw 'url not allowed on the configured scope: http://127.0.0.1:53259/';
    });
    await expect(fetch('http://127.0.0.1:53259/')).rejects.toBe(
      'url not allowed on the configured scope: http://127.0.0.1:53259/',
    );
  });

  it('an abort calls fetch_cancel and rejects with an AbortError', async () => {
    const shell = httpShell({ status: 200 });
    let release: (v: unknown) => void = () => {};
    shell.on('plugin:http|fetch_send', () => new Promise((r) => (release = r)));
    const controller = new AbortController();
    const pending = fetch('https://api.example.test/slow', { signal: controller.signal });
    await flush();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('plugin:http|fetch_cancel')[0].args).toEqual({ rid: 7 });
    release(null);
  });

  describe('the time-out', () => {
    afterEach(() => vi.useRealTimers());

    it.each([
      { what: 'the reply never comes', stall: 'plugin:http|fetch_send' },
      { what: 'the body never ends', stall: 'plugin:http|fetch_read_body' },
    ])('cancels the request and fails with a TimeoutError when $what', async ({ stall }) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const shell = httpShell({ status: 200 }, ['{}']);
      shell.on(stall, () => new Promise(() => {}));
      const outcome = fetch('https://api.example.test/slow', { timeout: 3000 })
        .then((response) => response.text())
        .catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(2999);
      expect(shell.callsOf('plugin:http|fetch_cancel')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      await expect(outcome).resolves.toMatchObject({ name: 'TimeoutError', message: 'The request timed out after 3000 ms' });
      expect(shell.callsOf('plugin:http|fetch_cancel')[0].args).toEqual({ rid: 7 });
    });

    it('is gone once the exchange has ended in time', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const shell = httpShell({ status: 200 }, ['{"a":1}']);
      const response = await fetch('https://api.example.test/x', { timeout: 3000 });
      await expect(response.json()).resolves.toEqual({ a: 1 });
      expect(vi.getTimerCount()).toBe(0);
      await vi.advanceTimersByTimeAsync(5000);
      expect(shell.callsOf('plugin:http|fetch_cancel')).toHaveLength(0);
    });
  });
});

describe('updater', () => {
  it('check yields null when current', async () => {
    const shell = installFakeShell();
    shell.on('plugin:updater|check', () => null);
    await expect(check()).resolves.toBeNull();
  });

  it('download reports Started, Progress and Finished in order before it resolves', async () => {
    const shell = installFakeShell();
    shell.on('plugin:updater|check', () => ({
      rid: 3,
      currentVersion: '2.1.10',
      version: '2.2.0',
      date: null,
      body: 'notes',
      rawJson: {},
    }));
    shell.on('plugin:updater|download', (args) => {
      expect(args.rid).toBe(3);
      const id = channelId(args.onEvent);
      shell.pushChannel(id, { event: 'Started', data: { contentLength: 10 } });
      shell.pushChannel(id, { event: 'Progress', data: { chunkLength: 6 } }, { event: 'Progress', data: { chunkLength: 4 } });
      // The reply overtakes the last queued message: it must still be delivered first.
      queueMicrotask(() => shell.pushChannel(id, { event: 'Finished' }));
      return null;
    });
    shell.on('plugin:updater|install', () => null);
    const update = await check();
    expect(update).toMatchObject({ version: '2.2.0', currentVersion: '2.1.10', body: 'notes' });
    const events: DownloadEvent[] = [];
    await update!.download((e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Progress', 'Finished']);
    await update!.install();
    expect(shell.callsOf('plugin:updater|install')[0].args).toEqual({ rid: 3 });
  });
});
