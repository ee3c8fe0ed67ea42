import { Channel } from './channel';
import { invoke } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson;
  }

  /** Downloads the package; the handler sees Started, Progress... and Finished, in that order. */
  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.#withProgress('plugin:updater|download', onEvent);
  }

  /** Installs the downloaded package (its signature is checked by the shell first). */
  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.#withProgress('plugin:updater|download_and_install', onEvent);
  }

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }

  async #withProgress(cmd: string, onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke(cmd, { rid: this.rid, onEvent: channel });
      // The command replies once the download is done; progress the shell queued before that
      // reply is delivered before we report completion, so "Finished" never trails behind.
      await channel.drain();
    } finally {
      channel.close();
    }
  }
}

/** Asks the update feed; null when the launcher is current. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}
