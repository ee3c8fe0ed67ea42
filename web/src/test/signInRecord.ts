import { subscribe, unsubscribe } from 'node:diagnostics_channel';
import type { ClientRequest, IncomingMessage } from 'node:http';
import type { Socket } from 'node:net';
import { onTestFailed, vi } from 'vitest';
import type { FakeShell } from './fakeShell';
import type { StandIn } from './standIn';

// What a sign-in case did and when, written out when the case fails or runs out of time: the
// form's submit buttons (busy, disabled) and the clicks and submits, every HTTP request of this
// process and its answer, each connection it went over (new or kept alive, and when the other
// side ended it), each command the fake shell answered, the page's log lines, the times the
// process could not run its timers, and at the end the requests the stand-in itself received.
// Times are milliseconds since the record began.
//
// The pages' libraries reach the stand-in in two ways: the user pool's (amazon-cognito-identity-js)
// through the global fetch, which is Node's own (undici) under jsdom, and the AWS SDK's identity
// pool through Node's http module (the SDK loads its Node build here). Both report on Node's
// diagnostics channels, so nothing of theirs is replaced to watch them.

// Taken before any case can fake the clock or the timers.
const now = performance.now.bind(performance);
const wallNow = Date.now;
const realSetInterval = globalThis.setInterval;
const realClearInterval = globalThis.clearInterval;

/** A held-up timer of at least this long goes into the record. */
const STALL_MS = 500;

export interface SignInRecord {
  /** A line of the case's own (a step it takes). */
  note(text: string): void;
  /** A line the page logged. */
  log(level: string, text: string): void;
  /** From now on the record also watches this fake shell's commands. */
  watchShell(shell: FakeShell): void;
  /** The record so far, with the stand-in's own request log. */
  text(): Promise<string>;
  stop(): void;
}

interface Entry {
  t: number;
  text: string;
}

type Headers = unknown;

/** The value of `name` among a request's headers as undici keeps them (flat array, pairs or text). */
function headerOf(headers: Headers, name: string): string | undefined {
  const lower = name.toLowerCase();
  if (Array.isArray(headers)) {
    const flat = headers.flat() as unknown[];
    for (let i = 0; i + 1 < flat.length; i += 2) if (String(flat[i]).toLowerCase() === lower) return String(flat[i + 1]);
    return undefined;
  }
  if (typeof headers === 'string') {
    const line = headers.split('\r\n').find((l) => l.toLowerCase().startsWith(`${lower}:`));
    return line?.slice(lower.length + 1).trim();
  }
  return undefined;
}

/** "POST 127.0.0.1:4321/ AWSCognitoIdentityProviderService.InitiateAuth" */
function requestLabel(method: string, origin: string, path: string, target?: string): string {
  return `${method} ${origin.replace(/^https?:\/\//, '')}${path}${target ? ` ${target}` : ''}`;
}

function describeError(err: unknown): string {
  const e = err as { message?: string; code?: string; cause?: { code?: string; message?: string } } | null;
  if (!e) return String(err);
  const cause = e.cause ? ` (cause: ${e.cause.code ?? ''} ${e.cause.message ?? ''})` : '';
  return `${e.code ? `${e.code} ` : ''}${e.message ?? String(err)}${cause}`;
}

/**
 * Starts a record for the case now running and prints it when the case fails (a time-out too).
 * Call it from beforeEach, before the case's first request.
 */
export function recordSignIn(cloud: StandIn): SignInRecord {
  const start = now();
  const startWall = wallNow();
  const entries: Entry[] = [];
  const add = (text: string) => entries.push({ t: now() - start, text });
  let stopped = false;

  add(
    `record begins; timers ${vi.isFakeTimers() ? 'FAKED' : 'real'}, Date ${
      /\[native code\]/.test(String(Date.now)) ? 'real' : 'FAKED'
    }, stand-in on port ${cloud.httpPort}`,
  );

  // Connections: a number each, when they opened, whether a request went over a fresh one or one
  // kept alive (and how long it had been idle), and when the other side ended them.
  const sockets = new WeakMap<Socket, { id: number; idleSince?: number; requests: number }>();
  const detach: (() => void)[] = [];
  let nextSocket = 1;
  const socketOf = (socket: Socket, how: string) => {
    let s = sockets.get(socket);
    if (!s) {
      s = { id: nextSocket++, requests: 0 };
      sockets.set(socket, s);
      const id = s.id;
      add(`conn c${id} ${how} (local port ${socket.localPort ?? '?'})`);
      // A connection can outlive the case; the record's listeners go when the record stops.
      const onEnd = () => add(`conn c${id}: the other side ended it`);
      const onClose = (hadError: boolean) => add(`conn c${id} closed${hadError ? ' after an error' : ''}`);
      const onError = (err: Error) => add(`conn c${id} error: ${describeError(err)}`);
      socket.once('end', onEnd).once('close', onClose).once('error', onError);
      detach.push(() => socket.off('end', onEnd).off('close', onClose).off('error', onError));
    }
    return s;
  };
  /** `fresh`: the connection was opened for this request; else one seen first now was kept from before the record. */
  const sentOn = (socket: Socket, fresh: boolean) => {
    const known = sockets.has(socket);
    const s = socketOf(socket, fresh ? 'opened' : 'kept alive from before this record');
    const reused = s.requests > 0 || (!known && !fresh);
    s.requests += 1;
    const idle = s.idleSince === undefined ? '' : `, idle ${Math.round(now() - s.idleSince)} ms`;
    s.idleSince = undefined;
    return `c${s.id} ${reused ? `kept alive${idle}` : 'new'}`;
  };

  // fetch (undici)
  const fetches = new WeakMap<object, { id: number; label: string; at: number; socket?: Socket }>();
  let nextFetch = 1;
  type UndiciRequest = { method: string; origin: string; path: string; headers: Headers };
  const onCreate = (m: unknown) => {
    const { request } = m as { request: UndiciRequest };
    const f = {
      id: nextFetch++,
      label: requestLabel(request.method, String(request.origin), request.path, headerOf(request.headers, 'x-amz-target')),
      at: now(),
    };
    fetches.set(request, f);
    add(`fetch f${f.id} ${f.label}`);
  };
  const onConnected = (m: unknown) => void socketOf((m as { socket: Socket }).socket, 'opened by fetch');
  const onSendHeaders = (m: unknown) => {
    const { request, socket } = m as { request: object; socket: Socket };
    const f = fetches.get(request);
    if (f) f.socket = socket;
    add(`fetch f${f?.id ?? '?'} sent on ${sentOn(socket, false)}`);
  };
  const onHeaders = (m: unknown) => {
    const { request, response } = m as { request: object; response: { statusCode: number } };
    const f = fetches.get(request);
    add(`fetch f${f?.id ?? '?'} answered ${response.statusCode} after ${f ? Math.round(now() - f.at) : '?'} ms`);
  };
  const onTrailers = (m: unknown) => {
    const f = fetches.get((m as { request: object }).request);
    const s = f?.socket && sockets.get(f.socket);
    if (s) s.idleSince = now();
    add(`fetch f${f?.id ?? '?'} body received`);
  };
  const onFetchError = (m: unknown) => {
    const { request, error } = m as { request: object; error: unknown };
    const f = fetches.get(request);
    add(`fetch f${f?.id ?? '?'} FAILED after ${f ? Math.round(now() - f.at) : '?'} ms: ${describeError(error)}`);
  };
  const onConnectError = (m: unknown) => {
    const { connectParams, error } = m as { connectParams: { host: string; port: string }; error: unknown };
    add(`fetch could not connect to ${connectParams.host}:${connectParams.port}: ${describeError(error)}`);
  };

  // node:http (the AWS SDK, and the shell's HTTP bridge and pool proxy of some cases)
  let nextHttp = 1;
  const https = new WeakMap<ClientRequest, { id: number; at: number }>();
  // Through the channel: a listener of the request's own 'error' would change what an error
  // nobody listens for does.
  const onHttpError = (m: unknown) => {
    const { request, error } = m as { request: ClientRequest; error: unknown };
    const h = https.get(request);
    add(`http h${h?.id ?? '?'} FAILED after ${h ? Math.round(now() - h.at) : '?'} ms: ${describeError(error)}`);
  };
  const onHttpStart = (m: unknown) => {
    const request = (m as { request: ClientRequest }).request;
    const id = nextHttp++;
    const at = now();
    const target = request.getHeader('x-amz-target');
    const host = String(request.getHeader('host') ?? request.host);
    add(`http h${id} ${requestLabel(request.method, host, request.path, target === undefined ? undefined : String(target))}`);
    request.once('socket', (socket: Socket) => {
      add(`http h${id} sent on ${sentOn(socket, !request.reusedSocket)}`);
    });
    request.once('response', (res: IncomingMessage) => {
      add(`http h${id} answered ${res.statusCode} after ${Math.round(now() - at)} ms`);
      res.once('end', () => {
        const s = request.socket && sockets.get(request.socket);
        if (s) s.idleSince = now();
        add(`http h${id} body received`);
      });
    });
    https.set(request, { id, at });
    request.once('timeout', () => add(`http h${id} timed out after ${Math.round(now() - at)} ms`));
  };

  const channels: [string, (m: unknown) => void][] = [
    ['undici:request:create', onCreate],
    ['undici:client:connected', onConnected],
    ['undici:client:sendHeaders', onSendHeaders],
    ['undici:request:headers', onHeaders],
    ['undici:request:trailers', onTrailers],
    ['undici:request:error', onFetchError],
    ['undici:client:connectError', onConnectError],
    ['http.client.request.start', onHttpStart],
    ['http.client.request.error', onHttpError],
  ];
  for (const [name, fn] of channels) subscribe(name, fn);

  // The form: each submit button's state whenever it changes, the email field when a new one
  // appears (the form was mounted again), clicks and submits as the page gets them.
  let lastForm = '';
  let emailField: Element | null = null;
  const formState = () =>
    [...document.querySelectorAll('button[type="submit"]')]
      .map((b) => {
        const busy = b.hasAttribute('data-loading') || b.getAttribute('aria-busy') === 'true';
        return `"${b.textContent?.trim()}" ${(b as HTMLButtonElement).disabled ? 'disabled' : 'enabled'}${busy ? ' busy' : ''}`;
      })
      .join(', ') || 'no submit button';
  const watchForm = () => {
    const state = formState();
    if (state !== lastForm) {
      lastForm = state;
      add(`form: ${state}`);
    }
    const email = document.querySelector('input[name="email"]');
    if (email !== emailField) {
      if (email) add(emailField ? 'form: the email field was replaced (the form mounted again)' : 'form: email field shown');
      else add('form: no email field');
      emailField = email;
    }
  };
  const observer = new MutationObserver(watchForm);
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'data-loading', 'aria-busy'] });
  const onClick = (e: Event) => {
    const button = (e.target as Element | null)?.closest?.('button');
    const what = button ? `button "${button.textContent?.trim()}"${button.disabled ? ' (disabled)' : ''}` : (e.target as Element)?.tagName;
    add(`click on ${what}; ${formState()}`);
  };
  const onSubmit = () => {
    const values = [...document.querySelectorAll<HTMLInputElement>('form input[name]')].map((i) => `${i.name}: ${i.value.length} chars`);
    add(`submit event (${values.join(', ')})`);
  };
  document.addEventListener('click', onClick, true);
  document.addEventListener('submit', onSubmit, true);

  // Times the test process could not run a timer for a while (a busy machine, a long render).
  let last = now();
  const lag = realSetInterval(() => {
    const t = now();
    if (t - last > 100 + STALL_MS) add(`the test process ran no timer for ${Math.round(t - last)} ms`);
    last = t;
  }, 100);
  (lag as { unref?: () => void }).unref?.();

  const stop = () => {
    if (stopped) return;
    stopped = true;
    add(`record ends; form: ${lastForm || formState()}`);
    for (const [name, fn] of channels) unsubscribe(name, fn);
    for (const off of detach.splice(0)) off();
    observer.disconnect();
    document.removeEventListener('click', onClick, true);
    document.removeEventListener('submit', onSubmit, true);
    realClearInterval(lag);
  };

  const record: SignInRecord = {
    note: (text) => add(`case: ${text}`),
    log: (level, text) => add(`page ${level}: ${text.length > 300 ? `${text.slice(0, 300)}…` : text}`),
    watchShell(shell) {
      const invoke = shell.internals.invoke;
      shell.internals.invoke = (cmd, args) => {
        if (cmd === 'frontend_log') return invoke(cmd, args);
        add(`shell ${cmd}`);
        const reply = invoke(cmd, args);
        reply.then(
          () => add(`shell ${cmd} answered`),
          (reason: unknown) => add(`shell ${cmd} refused: ${describeError(reason)}`),
        );
        return reply;
      };
    },
    async text() {
      stop();
      const lines = [...entries];
      for (const env of ['', '?env=test']) {
        try {
          const { requests } = await cloud.admin<{ requests: { time: string; method: string; path: string; target?: string; status?: number; cut?: boolean }[] }>(
            `/__admin/state${env}`,
          );
          for (const r of requests) {
            lines.push({
              t: Date.parse(r.time) - startWall,
              text: `stand-in${env ? ' (test)' : ''} received ${r.method} ${r.path}${r.target ? ` ${r.target}` : ''} -> ${r.status ?? 'no answer'}${r.cut ? ' (cut)' : ''}`,
            });
          }
        } catch (err) {
          lines.push({ t: now() - start, text: `the stand-in's request log could not be read: ${describeError(err)}` });
        }
      }
      lines.sort((a, b) => a.t - b.t);
      return lines.map((l) => `${l.t.toFixed(0).padStart(7)} ms  ${l.text}`).join('\n');
    },
    stop,
  };

  onTestFailed(async ({ task }) => {
    const text = await record.text();
    process.stderr.write(`\n=== record of "${task.name}" (failed) ===\n${text}\n=== end of record ===\n`);
  });
  return record;
}
