import { internals, invoke } from './core';
import { emit, listen, once, type EventCallback, type UnlistenFn } from './event';

export interface PhysicalSize {
  width: number;
  height: number;
}

/** The shell sends it after the window manager reports a new size or maximise state. */
export const RESIZE_EVENT = 'vellora://resize';

export class AppWindow {
  constructor(readonly label: string) {}

  listen<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen<T>(name, handler);
  }

  once<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return once<T>(name, handler);
  }

  emit(name: string, payload?: unknown): Promise<void> {
    return emit(name, payload);
  }

  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return listen<PhysicalSize>(RESIZE_EVENT, handler);
  }

  async minimize(): Promise<void> {
    await invoke('plugin:window|minimize', { label: this.label });
  }

  async toggleMaximize(): Promise<void> {
    await invoke('plugin:window|toggle_maximize', { label: this.label });
  }

  async close(): Promise<void> {
    await invoke('plugin:window|close', { label: this.label });
  }

  async startDragging(): Promise<void> {
    await invoke('plugin:window|start_dragging', { label: this.label });
  }

  async isMaximized(): Promise<boolean> {
    return Boolean(await invoke<boolean>('plugin:window|is_maximized', { label: this.label }));
  }
}

/** The window that holds this page. */
export function getCurrentWindow(): AppWindow {
  return new AppWindow(internals().metadata.currentWindow.label);
}
