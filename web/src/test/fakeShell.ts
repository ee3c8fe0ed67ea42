import type { VelloraInternals } from '../platform/core';

// A small in-memory stand-in for the native shell, installed where the real one injects
// `window.__VELLORA_INTERNALS__`. Pages and the platform client run against it unchanged.

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Listener {
  event: string;
  eventId: number;
  handler: number;
}

export interface FakeShell {
  internals: VelloraInternals;
  calls: Call[];
  /** Names of the events the page emitted, in order. */
  emitted: { event: string; payload: unknown }[];
  /** Answers a command; a thrown value or rejected promise becomes the command's rejection. */
  on(cmd: string, handler: Handler): void;
  /** Delivers an event from the host to the page's listeners of that name. */
  emitEvent(event: string, payload?: unknown): void;
  /** Queues messages for a channel and tells the page, as the shell does. */
  pushChannel(channelId: number, ...messages: unknown[]): void;
  listeners(event?: string): Listener[];
  callsOf(cmd: string): Call[];
  /** Lines the page sent to frontend_log. */
  logLines(): { level: string; message: string }[];
  uninstall(): void;
}

/** WebKit hands the page an Error object whose message is the reply text. */
export function webkitRejection(text: string): Error {
  return new Error(text);
}

/** `pageSettings`: what the build would hand the page (none unless given). */
export function installFakeShell(label = 'main', pageSettings?: Record<string, unknown>): FakeShell {
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>();
  const handlers = new Map<string, Handler>();
  const channelQueues = new Map<number, unknown[]>();
  let listeners: Listener[] = [];
  let nextCallback = 1;
  let nextEventId = 1;
  const calls: Call[] = [];
  const emitted: { event: string; payload: unknown }[] = [];

  const internals: VelloraInternals = {
    metadata: { currentWindow: { label }, ...(pageSettings ? { pageSettings } : {}) },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
    channelReady() {
      // replaced by the page-side client
    },
    invoke(cmd, rawArgs) {
      // What crosses the real transport is JSON; make sure nothing else slips through.
      const args = JSON.parse(JSON.stringify(rawArgs ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) return Promise.reject(webkitRejection(`Command ${cmd} not found`));
      try {
        return Promise.resolve(handler(args)).catch((reason: unknown) =>
          Promise.reject(typeof reason === 'string' ? webkitRejection(reason) : reason),
        );
      } catch (reason) {
        return Promise.reject(typeof reason === 'string' ? webkitRejection(reason) : reason);
      }
    },
  };

  const deliver = (event: string, payload: unknown) => {
    for (const l of listeners.filter((x) => x.event === event)) {
      internals.runCallback(l.handler, { event, id: l.eventId, payload: payload === undefined ? null : payload });
    }
  };

  handlers.set('plugin:event|listen', (args) => {
    const eventId = nextEventId++;
    listeners.push({ event: String(args.event), eventId, handler: Number(args.handler) });
    return eventId;
  });
  handlers.set('plugin:event|unlisten', (args) => {
    listeners = listeners.filter((l) => !(l.event === args.event && l.eventId === args.eventId));
    return null;
  });
  handlers.set('plugin:event|emit', (args) => {
    emitted.push({ event: String(args.event), payload: args.payload });
    deliver(String(args.event), args.payload);
    return null;
  });
  handlers.set('plugin:__channel__|fetch', (args) => {
    const id = Number(args.channel);
    const queued = channelQueues.get(id) ?? [];
    channelQueues.set(id, []);
    return queued;
  });
  handlers.set('frontend_log', () => null);

  window.__VELLORA_INTERNALS__ = internals;

  return {
    internals,
    calls,
    emitted,
    on(cmd, handler) {
      handlers.set(cmd, handler);
    },
    emitEvent(event, payload) {
      deliver(event, payload);
    },
    pushChannel(channelId, ...messages) {
      const queue = channelQueues.get(channelId) ?? [];
      queue.push(...messages);
      channelQueues.set(channelId, queue);
      window.__VELLORA_INTERNALS__?.channelReady(channelId);
    },
    listeners(event) {
      return event ? listeners.filter((l) => l.event === event) : [...listeners];
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    logLines() {
      return calls
        .filter((c) => c.cmd === 'frontend_log')
        .map((c) => ({ level: String(c.args.level), message: String(c.args.message) }));
    },
    uninstall() {
      delete window.__VELLORA_INTERNALS__;
    },
  };
}

/** The channel id inside a command's arguments, as the page sent it. */
export function channelId(value: unknown): number {
  const id = (value as { __channel__?: unknown } | null)?.__channel__;
  if (typeof id !== 'number') throw new Error(`not a channel: ${JSON.stringify(value)}`);
  return id;
}
