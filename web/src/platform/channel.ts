import { internals, invoke, transformCallback, unregisterCallback, type VelloraInternals } from './core';

// Channels work by pulling: the shell queues messages and calls `channelReady(id)`; we then
// fetch the whole queue with one command and hand the messages over in order. A second
// `channelReady` that comes while a fetch is on its way only schedules one more fetch, so
// messages never overtake each other.

const open = new Map<number, Channel<never>>();
const hooked = new WeakSet<VelloraInternals>();

function hookChannelReady(): void {
  const shell = internals();
  if (hooked.has(shell)) return;
  hooked.add(shell);
  const previous = typeof shell.channelReady === 'function' ? shell.channelReady.bind(shell) : undefined;
  try {
    shell.channelReady = (channelId: number) => {
      const channel = open.get(channelId);
      if (!channel) {
        previous?.(channelId);
        return;
      }
      channel.pull().catch((reason: unknown) => {
        console.error(`[platform] Channel ${channelId}: fetching its messages failed:`, reason);
      });
    };
  } catch {
    // A sealed internals object keeps the shell's own channelReady, which then hands the
    // messages to our callback through runCallback; `drain` still fetches what is left.
  }
}

export class Channel<T> {
  readonly id: number;
  #onmessage: (message: T) => void;
  #pulling: Promise<void> | null = null;
  #again = false;

  constructor(onmessage?: (message: T) => void) {
    this.#onmessage = onmessage ?? (() => {});
    hookChannelReady();
    this.id = transformCallback<T>((message) => this.#deliver(message));
    open.set(this.id, this as unknown as Channel<never>);
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  #deliver(message: T): void {
    try {
      this.#onmessage(message);
    } catch (err) {
      // One faulty handler must not stop the messages that follow.
      console.error(`[platform] Channel ${this.id}: message handler failed:`, err);
    }
  }

  /** Fetches and delivers whatever the shell has queued. */
  pull(): Promise<void> {
    if (this.#pulling) {
      this.#again = true;
      return this.#pulling;
    }
    this.#pulling = this.#pullLoop();
    return this.#pulling;
  }

  async #pullLoop(): Promise<void> {
    try {
      do {
        this.#again = false;
        const messages = await invoke<T[] | null>('plugin:__channel__|fetch', { channel: this.id });
        for (const message of messages ?? []) this.#deliver(message);
      } while (this.#again);
    } finally {
      this.#pulling = null;
    }
  }

  /**
   * Waits for a fetch on its way and then fetches once more, so that everything the shell
   * queued before it replied to the command that fed this channel has been delivered.
   */
  async drain(): Promise<void> {
    if (this.#pulling) await this.#pulling.catch(() => {});
    await this.pull();
  }

  close(): void {
    if (!open.has(this.id)) return;
    open.delete(this.id);
    try {
      unregisterCallback(this.id);
    } catch {
      // the shell is gone; nothing left to unregister
    }
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}
