import { useEffect, useRef } from 'react';
import { trace } from '../../shared/log';

trace('[useInterval] Initializing...');

/**
 * Calls `callback` every `delay` ms while the calling component is mounted; the first call
 * comes one delay after mounting. The latest callback is kept in a reference, so a tick always
 * sees the state of the latest render even though the timer keeps running across renders.
 */
export function useInterval(callback: () => void, delay: number): void {
  trace('[useInterval] useInterval()');
  const latest = useRef<(() => void) | undefined>(undefined);

  useEffect(() => {
    latest.current = callback;
  }, [callback]);

  useEffect(() => {
    const id = setInterval(() => latest.current?.(), delay);
    return () => clearInterval(id);
  }, [delay]);
}
