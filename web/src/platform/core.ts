// The one place that knows how a page reaches the native shell. Everything else in the
// pages goes through the functions exported from this folder.

/** What the shell injects at document start into every window. */
export interface VelloraInternals {
  metadata: { currentWindow: { label: string }; pageSettings?: Record<string, unknown> };
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, payload: unknown): void;
  channelReady(channelId: number): void;
  invoke(cmd: string, args: unknown): Promise<unknown>;
}

interface WebkitMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __VELLORA_INTERNALS__?: VelloraInternals;
    webkit?: { messageHandlers?: Record<string, WebkitMessageHandler | undefined> };
  }
}

export type InvokeArgs = Record<string, unknown>;

export function internals(): VelloraInternals {
  const found = typeof window !== 'undefined' ? window.__VELLORA_INTERNALS__ : undefined;
  if (!found) {
    throw new Error('The Vellora shell is not available in this page');
  }
  return found;
}

/**
 * Anything the page hands to the shell has to be plain JSON: WebKit serialises the message
 * itself and knows nothing of our classes, so channels become their `{"__channel__": id}` form.
 */
export function toTransportValue(value: unknown): unknown {
  if (value === undefined) return undefined;
  if (value === null || typeof value !== 'object') return value;
  const asJson = (value as { toJSON?: () => unknown }).toJSON;
  if (typeof asJson === 'function' && !(value instanceof Date)) {
    return toTransportValue(asJson.call(value));
  }
  if (value instanceof Date) return value.toISOString();
  if (Array.isArray(value)) {
    return value.map((item) => {
      const converted = toTransportValue(item);
      return converted === undefined ? null : converted;
    });
  }
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    const converted = toTransportValue(item);
    if (converted !== undefined) out[key] = converted;
  }
  return out;
}

/**
 * The shell rejects with the error text, but WebKit may wrap it (an Error whose message is the
 * text, or some other object). Callers always get the plain text.
 */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      const json = JSON.stringify(reason);
      if (json !== undefined) return json;
    } catch {
      // fall through to the plain text form
    }
  }
  return String(reason);
}

function rawInvoke(cmd: string, args: unknown): Promise<unknown> {
  const injected = typeof window !== 'undefined' ? window.__VELLORA_INTERNALS__ : undefined;
  if (injected && typeof injected.invoke === 'function') {
    return injected.invoke(cmd, args);
  }
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.vellora : undefined;
  if (handler) {
    return handler.postMessage({ cmd, args });
  }
  return Promise.reject('The Vellora shell is not available in this page');
}

/**
 * Calls a command of the shell. Fulfilled with the JSON reply, rejected with the error text
 * (always a string). Never throws synchronously, so a caller's `.catch` sees every failure.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let pending: Promise<unknown>;
  try {
    pending = Promise.resolve(rawInvoke(cmd, toTransportValue(args) ?? {}));
  } catch (err) {
    pending = Promise.reject(err);
  }
  return pending.then(
    (reply) => reply as T,
    (reason: unknown) => Promise.reject(rejectionText(reason)),
  );
}

export function transformCallback<T>(fn: (payload: T) => void, once = false): number {
  return internals().transformCallback(fn as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  internals().unregisterCallback(id);
}
