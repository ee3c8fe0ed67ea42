import { invoke } from '../platform/core';

// Every console call of every page also goes to the native log through `frontend_log`.
// The page's own console still shows the call as made.

export type LogLevel = 'Trace' | 'Debug' | 'Info' | 'Warn' | 'Error';

export const CONSOLE_LEVELS = {
  log: 'Info',
  info: 'Info',
  warn: 'Warn',
  error: 'Error',
  debug: 'Debug',
  trace: 'Trace',
} as const satisfies Record<string, LogLevel>;

export type BridgedMethod = keyof typeof CONSOLE_LEVELS;
type ConsoleLike = Record<BridgedMethod, (...values: unknown[]) => void>;

/** JSON text with two-space indent; an object met again while writing the same value is left out. */
function toJsonText(value: unknown): string {
  const seen = new WeakSet<object>();
  const text = JSON.stringify(
    value,
    function (this: unknown, _key: string, item: unknown) {
      if (item !== null && typeof item === 'object') {
        if (seen.has(item)) return undefined; // a field is dropped, a list slot reads null
        seen.add(item);
      }
      return item;
    },
    2,
  );
  return text ?? '';
}

export function formatLogArgs(values: unknown[]): string {
  return values
    .map((value) => {
      if (typeof value === 'string') return value;
      if (value === null || value === undefined || typeof value === 'number' || typeof value === 'boolean') {
        return String(value);
      }
      try {
        return toJsonText(value);
      } catch {
        return '[Unserializable]';
      }
    })
    .join(' ');
}

export interface ConsoleBridge {
  /** The console methods as they were before the bridge replaced them. */
  saved: ConsoleLike;
}

/**
 * Replaces the six console methods of `target`. `send` posts one line to the host; it is the
 * `frontend_log` command unless a test gives another.
 */
export function installConsoleBridge(
  target: Console = console,
  send: (level: LogLevel, message: string) => Promise<unknown> = (level, message) =>
    invoke('frontend_log', { level, message }),
): ConsoleBridge {
  const host = target as unknown as ConsoleLike;
  const saved = {} as ConsoleLike;
  for (const method of Object.keys(CONSOLE_LEVELS) as BridgedMethod[]) {
    saved[method] = host[method].bind(target);
  }
  // Set only while a forward is being started: a console call made meanwhile (by the client
  // while it posts the command) stays on the page's console, so the bridge never calls itself.
  let forwarding = false;

  const forwardLog = (level: LogLevel, message: string) => {
    let pending: Promise<unknown>;
    try {
      pending = send(level, message);
    } catch (err) {
      pending = Promise.reject(err);
    }
    pending.catch((reason: unknown) => {
      saved.error('[FE LOGGER] Failed to send log to backend:', reason);
    });
  };

  for (const method of Object.keys(CONSOLE_LEVELS) as BridgedMethod[]) {
    const level = CONSOLE_LEVELS[method];
    host[method] = (...values: unknown[]) => {
      saved[method](...values);
      if (forwarding) return;
      forwarding = true;
      try {
        forwardLog(level, formatLogArgs(values));
      } finally {
        forwarding = false;
      }
    };
  }
  return { saved };
}

const INSTALLED = Symbol.for('vellora.consoleBridge');

/** Installs the bridge on the page's console once, however often the module is evaluated. */
export function installPageConsoleBridge(): void {
  const marked = console as unknown as Record<symbol, unknown>;
  if (marked[INSTALLED]) return;
  marked[INSTALLED] = installConsoleBridge(console);
}
