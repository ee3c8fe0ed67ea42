import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useInterval } from './useInterval';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'trace').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('useInterval', () => {
  it('calls first one delay after mounting, then every delay, always the latest callback, and stops on unmount', () => {
    const calls: string[] = [];
    const { rerender, unmount } = renderHook(({ name, delay }) => useInterval(() => calls.push(name), delay), {
      initialProps: { name: 'first', delay: 5000 },
    });
    vi.advanceTimersByTime(4999);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(['first']);
    rerender({ name: 'second', delay: 5000 });
    vi.advanceTimersByTime(5000);
    expect(calls).toEqual(['first', 'second']);
    unmount();
    vi.advanceTimersByTime(20000);
    expect(calls).toEqual(['first', 'second']);
  });

  it('starts over with a new delay', () => {
    let count = 0;
    const { rerender } = renderHook(({ delay }) => useInterval(() => (count += 1), delay), { initialProps: { delay: 1000 } });
    vi.advanceTimersByTime(2500);
    expect(count).toBe(2);
    rerender({ delay: 10000 });
    vi.advanceTimersByTime(9999);
    expect(count).toBe(2);
    vi.advanceTimersByTime(1);
    expect(count).toBe(3);
  });
});
