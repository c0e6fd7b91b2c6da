import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { settle } from '@/shell/testing/fake-shell-bridge'
import { snapshotReread } from './snapshot-reread'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// A reread whose reads the test answers, and the steps it took, in order.
function rereading() {
  const reads: { silent: boolean; answer: ReturnType<typeof deferred<string>> }[] = []
  const steps: string[] = []
  const reread = snapshotReread<string>({
    name: 'test',
    read: (silent) => {
      const answer = deferred<string>()
      reads.push({ silent, answer })
      return answer.promise
    },
    hold: () => steps.push('hold'),
    applied: (snapshot) => steps.push(`applied ${snapshot}`),
    failed: () => steps.push('failed'),
  })
  return { reread, reads, steps }
}

const refusal = { errorCode: 'SHELL', errorMsg: 'the back end closed the connection' }

describe('a snapshot read again after a reconnection', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('tries a failed read again, waiting longer after each failure up to 30 s, silently', async () => {
    const { reread, reads, steps } = rereading()
    reread.request()
    const waits = [500, 1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]
    for (const [index, wait] of waits.entries()) {
      reads[index]!.answer.reject(refusal)
      await settle()
      vi.advanceTimersByTime(wait - 1)
      expect(reads, `after failure ${index + 1}`).toHaveLength(index + 1)
      vi.advanceTimersByTime(1)
      expect(reads, `after failure ${index + 1}`).toHaveLength(index + 2)
    }
    expect(reads.map((r) => r.silent)).toEqual([false, ...waits.map(() => true)])
    expect(console.error).toHaveBeenLastCalledWith(
      '[test] refresh after reconnection failed; the rows shown are kept and read again in 30000 ms',
      refusal,
    )
    reads.at(-1)!.answer.resolve('fresh')
    await settle()
    expect(steps.slice(-3)).toEqual(['failed', 'hold', 'applied fresh'])
    vi.advanceTimersByTime(60_000)
    expect(reads).toHaveLength(waits.length + 1)
  })

  it('reads at once for a new request, the answer of the read it replaced dropped', async () => {
    const { reread, reads, steps } = rereading()
    reread.request()
    reads[0]!.answer.reject(refusal)
    await settle()
    // A request during the wait: read at once, shown if it fails, the back-off from its start.
    reread.request()
    expect(reads.map((r) => r.silent)).toEqual([false, false])
    vi.advanceTimersByTime(500)
    expect(reads).toHaveLength(2)
    // A request during a read: the earlier read's answer, whichever, counts no more.
    reread.request()
    reads[1]!.answer.resolve('stale')
    reads[2]!.answer.resolve('fresh')
    await settle()
    expect(steps).toEqual(['hold', 'failed', 'hold', 'hold', 'applied fresh'])
  })

  it('ends the read or the wait under way when cancelled', async () => {
    const { reread, reads, steps } = rereading()
    reread.request()
    reads[0]!.answer.reject(refusal)
    await settle()
    reread.cancel()
    vi.advanceTimersByTime(60_000)
    expect(reads).toHaveLength(1)
    reread.request()
    reread.cancel()
    reads[1]!.answer.resolve('late')
    await settle()
    expect(steps).toEqual(['hold', 'failed', 'hold'])
  })

  it('reads a reconnection that came during the start once the start is done, and not after a stop', () => {
    const { reread, reads } = rereading()
    reread.reconnected()
    reread.reconnected()
    expect(reads).toHaveLength(0)
    reread.started()
    expect(reads).toHaveLength(1)
    reread.reconnected()
    expect(reads).toHaveLength(2)
    // Stopped: a reconnection waits for the next start, and one before the stop is forgotten.
    reread.cancel()
    reread.reconnected()
    reread.cancel()
    reread.started()
    expect(reads).toHaveLength(2)
  })
})
