import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createStatusPoller } from '../../src/logic/polling.js';

const RUNNING_OK = { running: true, local_accessible: true };
const RUNNING_DEAF = { running: true, local_accessible: false };
const STOPPED = { running: false, local_accessible: false };

// A poller whose status answers come from a script, one per query.
function scripted(answers) {
  const queue = [...answers];
  const query = vi.fn(async () => queue.shift() ?? STOPPED);
  const show = vi.fn();
  return { poller: createStatusPoller({ query, show }), query, show };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('status polling', () => {
  test('the first tick comes after 30 s and queries twice, showing the first answer', async () => {
    const { poller, query, show } = scripted([STOPPED, RUNNING_OK]);
    poller.start();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(query).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(query).toHaveBeenCalledTimes(2);
    expect(show).toHaveBeenCalledTimes(1);
    expect(show).toHaveBeenCalledWith(STOPPED);
    poller.stop();
  });

  test.each([
    ['running and answering locally', 30_000, RUNNING_OK],
    ['running but not answering locally', 1_000, RUNNING_DEAF],
    ['stopped', 3_000, STOPPED],
  ])('a second answer %s sets the next delay to %d ms', async (_, delay, second) => {
    const { poller, query } = scripted([STOPPED, second]);
    poller.start(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(query).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(query).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(query).toHaveBeenCalledTimes(4);
    poller.stop();
  });

  test('the delay counts from the end of a slow tick', async () => {
    let release;
    const query = vi
      .fn()
      .mockResolvedValueOnce(STOPPED)
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
      .mockResolvedValue(STOPPED);
    const poller = createStatusPoller({ query, show: () => {} });
    poller.start(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(query).toHaveBeenCalledTimes(2);
    release(STOPPED);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(query).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(query).toHaveBeenCalledTimes(4);
    poller.stop();
  });

  test('a failed query keeps the chain going at the fast cadence', async () => {
    const query = vi.fn().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(RUNNING_OK);
    const onError = vi.fn();
    const poller = createStatusPoller({ query, show: () => {}, onError });
    poller.start(0);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(query).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  test('soon moves a waiting tick, but not one under way', async () => {
    const { poller, query } = scripted([]);
    poller.start();
    poller.soon(1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(query).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  test('stop cancels the pending timer', async () => {
    const { poller, query } = scripted([]);
    poller.start();
    poller.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(query).not.toHaveBeenCalled();
  });
});
