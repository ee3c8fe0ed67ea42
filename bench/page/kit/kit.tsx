// The floor of the start-up benchmarks: the least a page of ours renders, one line of text inside
// the pages' own UiProvider (the UI kit's provider with the design system built from the kit's
// default configuration and our theme), built by the pages' Vite set-up and shown by the minimal
// WebKitGTK program. It tells the program when the frame that holds the line is due, as the bare
// page does for its first frame.
import { StrictMode, useLayoutEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { UiProvider } from '../../../web/src/theme/UiProvider';

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): unknown } | undefined> };
  }
}

function Painted() {
  useLayoutEffect(() => {
    requestAnimationFrame(() => window.webkit?.messageHandlers?.bench?.postMessage('painted'));
  }, []);
  return null;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiProvider attribute="class" defaultTheme="light">
      <p>One line of text.</p>
      <Painted />
    </UiProvider>
  </StrictMode>,
);
