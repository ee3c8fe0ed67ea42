// The log facade: every module of the pages writes through it. Each value goes unchanged to
// the console method of the same name, and from there through the bridge to the native log.

export function trace(...values: unknown[]): void {
  console.trace(...values);
}

export function debug(...values: unknown[]): void {
  console.debug(...values);
}

export function info(...values: unknown[]): void {
  console.info(...values);
}

export function warn(...values: unknown[]): void {
  console.warn(...values);
}

export function error(...values: unknown[]): void {
  console.error(...values);
}

/** Clicks and other user actions. */
export function userAction(text: string): void {
  console.info(`-------------> [UserAction] ${text}`);
}

export async function attachConsole(): Promise<void> {
  console.info('[Log] attachConsole: Preferred log plugin not available. This is a no-op.');
}

/**
 * The text of a rejection: a record's stack, else its message, else its JSON text. A stack that
 * lacks the message (the web view's hold only the frames) gets the name and message before it.
 */
export function rejectionDetail(reason: unknown): string {
  if (reason !== null && typeof reason === 'object') {
    const record = reason as { name?: unknown; stack?: unknown; message?: unknown };
    const message = record.message ? String(record.message) : '';
    if (record.stack) {
      const stack = String(record.stack);
      if (!message || stack.includes(message)) return stack;
      return `${record.name ? `${String(record.name)}: ` : ''}${message}\n${stack}`;
    }
    if (message) return message;
    try {
      return JSON.stringify(reason) ?? String(reason);
    } catch {
      return String(reason);
    }
  }
  return String(reason);
}
