import { Channel } from './channel';
import { invoke } from './core';

// fetch() through the shell's HTTP bridge. The request leaves from the native side (its scope
// decides which addresses are allowed); the reply is a standard Response whose body streams in
// through a channel.

interface FetchSendReply {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

type BodyMessage = { data: string } | { end: true };

const NULL_BODY_STATUS = new Set([204, 205, 304]);

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function abortError(signal: AbortSignal | null | undefined): unknown {
  if (signal?.reason !== undefined) return signal.reason;
  return new DOMException('The operation was aborted.', 'AbortError');
}

async function requestBody(
  method: string,
  init: RequestInit | undefined,
  headers: Headers,
): Promise<string | null> {
  const body = init?.body;
  if (body === undefined || body === null) return null;
  if (method === 'GET' || method === 'HEAD') {
    throw new TypeError('Request with GET/HEAD method cannot have body.');
  }
  // Let the platform's own Request turn any BodyInit (text, bytes, form data, search
  // parameters, blobs) into bytes, and take its default Content-Type when the caller set none.
  const probe = new Request('http://body.invalid/', { method: 'POST', body: body as BodyInit });
  const contentType = probe.headers.get('content-type');
  if (contentType && !headers.has('content-type')) headers.set('content-type', contentType);
  return bytesToBase64(new Uint8Array(await probe.arrayBuffer()));
}

/** The bridge's own setting beside the standard ones. */
export interface BridgeRequestInit extends RequestInit {
  /**
   * Milliseconds the whole exchange may take, the reply and its body: then the request is
   * cancelled and the call (or the body's read) fails with a TimeoutError. None: no bound.
   */
  timeout?: number;
}

export async function fetch(input: string | URL | Request, init?: BridgeRequestInit): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError(signal);

  // An abort and the time-out end the request the same way; whichever comes first gives the reason.
  let stopReason: unknown;
  let stopped = false;
  let onStop = () => {};
  const stop = (reason: unknown) => {
    if (stopped) return;
    stopped = true;
    stopReason = reason;
    onStop();
  };
  const onAbort = () => stop(abortError(signal));
  signal?.addEventListener('abort', onAbort, { once: true });
  const limit = init?.timeout;
  const timer =
    limit === undefined
      ? undefined
      : setTimeout(() => stop(new DOMException(`The request timed out after ${limit} ms`, 'TimeoutError')), limit);
  const release = () => {
    signal?.removeEventListener('abort', onAbort);
    if (timer !== undefined) clearTimeout(timer);
  };

  const url = input instanceof Request ? input.url : String(input);
  const method = (init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  let rid: number;
  try {
    let bodyInit = init;
    if (init?.body === undefined && input instanceof Request && input.body) {
      bodyInit = { ...init, body: await input.arrayBuffer() };
    }
    const data = await requestBody(method, bodyInit, headers);
    rid = await invoke<number>('plugin:http|fetch', {
      clientConfig: { method, url, headers: [...headers.entries()], data },
    });
  } catch (err) {
    release();
    throw err;
  }

  let finished = false;
  const cancel = () => {
    if (finished) return;
    finished = true;
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };

  let rejectAbort: (reason: unknown) => void = () => {};
  const aborted = new Promise<never>((_, reject) => {
    rejectAbort = reject;
  });
  // Nobody may be waiting on it any more when the abort comes late.
  aborted.catch(() => {});
  onStop = () => {
    cancel();
    rejectAbort(stopReason);
  };
  if (stopped) onStop();

  let reply: FetchSendReply;
  try {
    reply = await Promise.race([invoke<FetchSendReply>('plugin:http|fetch_send', { rid }), aborted]);
  } catch (err) {
    release();
    throw err;
  }

  const status = reply.status;
  const responseHeaders = new Headers(reply.headers);
  let body: ReadableStream<Uint8Array> | null = null;

  if (NULL_BODY_STATUS.has(status) || method === 'HEAD') {
    finished = true;
    release();
    invoke('plugin:resources|close', { rid: reply.rid }).catch(() => {});
  } else {
    let channel: Channel<BodyMessage> | null = null;
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        let closed = false;
        const close = () => {
          if (closed) return;
          closed = true;
          finished = true;
          release();
          channel?.close();
          controller.close();
        };
        const fail = (reason: unknown) => {
          if (closed) return;
          closed = true;
          finished = true;
          release();
          channel?.close();
          controller.error(reason);
        };
        aborted.catch(fail);
        channel = new Channel<BodyMessage>((message) => {
          if (closed) return;
          if ('data' in message) controller.enqueue(base64ToBytes(message.data));
          else if ('end' in message && message.end) close();
        });
        const current = channel;
        invoke('plugin:http|fetch_read_body', { rid: reply.rid, streamChannel: current })
          // The reply comes once the shell has sent the whole body; whatever is still queued
          // for us is fetched before the stream is closed.
          .then(() => current.drain())
          .then(close, fail);
      },
      cancel() {
        cancel();
        release();
        channel?.close();
      },
    });
  }

  const response = new Response(body, { status, statusText: reply.statusText, headers: responseHeaders });
  // Not enumerable, like the platform's own getter: JSON.stringify(response) stays "{}".
  Object.defineProperty(response, 'url', { value: reply.url });
  return response;
}
