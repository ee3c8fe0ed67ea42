import { invoke, transformCallback, unregisterCallback } from './core';

export interface Event<T> {
  /** The event name. */
  event: string;
  /** The listener's id, as the shell gave it out. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => Promise<void>;

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

function checkName(name: string): void {
  if (typeof name !== 'string' || !EVENT_NAME.test(name)) {
    throw new Error(
      `Invalid event name '${String(name)}': only letters, digits, '-', '/', ':' and '_' are allowed`,
    );
  }
}

/**
 * Registers a listener; resolves, once the shell has it, to the function that removes it.
 * The handler gets `{event, id, payload}`.
 */
export async function listen<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  checkName(name);
  const handlerId = transformCallback<Event<T>>((record) => handler(record));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event: name,
      target: { kind: 'Any' },
      handler: handlerId,
    });
  } catch (err) {
    unregisterCallback(handlerId);
    throw err;
  }
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    // Stop deliveries at once, even when the shell's answer is still on its way.
    unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event: name, eventId });
  };
}

/** Like `listen`, but the listener removes itself after the first event. */
export async function once<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | undefined = undefined;
  let fired = false;
  unlisten = await listen<T>(name, (record) => {
    if (fired) return;
    fired = true;
    // The event may come before the shell's answer to the registration has reached us.
    if (unlisten) void unlisten().catch(() => {});
    handler(record);
  });
  if (fired) void unlisten().catch(() => {});
  return unlisten;
}

/** Sends an event to every window and to the shell's own listeners. No payload travels as null. */
export async function emit(name: string, payload?: unknown): Promise<void> {
  checkName(name);
  await invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload });
}

/** Sends an event to the page of one window only. */
export async function emitTo(label: string, name: string, payload?: unknown): Promise<void> {
  checkName(name);
  await invoke('plugin:event|emit_to', {
    target: { kind: 'WebviewWindow', label },
    event: name,
    payload: payload === undefined ? null : payload,
  });
}
