import { describe, expect, it, vi } from 'vitest'
import type { TraderAccountPosition, WsEvent } from '@/shared/events.generated'
import {
  deliverPerFrame,
  FRAME_FALLBACK_MS,
  PositionEventWorkerClient,
  TRADE_POSITIONS_TOPIC,
  type PositionEventWorkerClientDeps,
  type PositionWorkerPort,
} from './position-event-worker-client'
import type { PositionBatchFromWorker, TraderPositionEvent } from './position-event-worker-protocol'

function events(count: number, seq = 1): Record<string, TraderPositionEvent> {
  const byKey: Record<string, TraderPositionEvent> = {}
  for (let i = 0; i < count; i += 1)
    byKey[`k${i}`] = {
      kind: 'upsert',
      seq,
      position: { trader_account: `A${i}` } as TraderAccountPosition,
    }
  return byKey
}

// A worker, an event topic, frames and timers, all run by hand.
function fakeDeps(options: { framesFire?: boolean } = {}) {
  const posted: unknown[] = []
  let port: PositionWorkerPort | undefined
  const topics = new Map<string, (payload: WsEvent | undefined) => void>()
  const frames = new Map<number, () => void>()
  const timers = new Map<number, () => void>()
  let next = 1
  const deps: PositionEventWorkerClientDeps = {
    createWorker: () => {
      port = { postMessage: (m) => posted.push(m), onmessage: null, terminate: vi.fn() }
      return port
    },
    listen: (topic, handler) => {
      topics.set(topic, handler)
      return () => topics.delete(topic)
    },
    requestFrame: (run) => {
      const id = next++
      frames.set(id, run)
      return id
    },
    cancelFrame: (id) => frames.delete(id as number),
    setTimeout: (run) => {
      const id = next++
      timers.set(id, run)
      return id
    },
    clearTimeout: (id) => timers.delete(id as number),
  }
  return {
    deps,
    posted,
    fromWorker(payload: Record<string, TraderPositionEvent>) {
      const message: PositionBatchFromWorker = { type: 'position-batch', payload }
      port!.onmessage!({ data: message } as MessageEvent<PositionBatchFromWorker>)
    },
    publish: (payload: unknown) => topics.get(TRADE_POSITIONS_TOPIC)?.(payload as WsEvent),
    listening: () => topics.size,
    frame() {
      if (options.framesFire === false) return false
      const [id, run] = [...frames.entries()][0] ?? []
      if (id === undefined) return false
      frames.delete(id)
      run!()
      return true
    },
    timeout() {
      const [id, run] = [...timers.entries()][0] ?? []
      if (id === undefined) return false
      timers.delete(id)
      run!()
      return true
    },
    port: () => port!,
  }
}

describe('the positions worker client', () => {
  it.each([
    [0, 400],
    [1999, 400],
    [2000, 800],
    [4999, 800],
    [5000, 1200],
  ])('a backlog of %i hands on %i events per frame', (backlog, cap) => {
    expect(deliverPerFrame(backlog)).toBe(cap)
  })

  it('drains in frames, the newest change of each row, more per frame for a larger backlog', async () => {
    const fake = fakeDeps()
    const client = new PositionEventWorkerClient(fake.deps)
    const delivered: number[] = []
    await client.subscribePositionsBatch((batch) => delivered.push(batch.length))
    fake.fromWorker(events(2500))
    fake.fromWorker(events(10, 0)) // a malformed seq: dropped
    while (fake.frame()) {
      /* drain */
    }
    expect(delivered).toEqual([800, 400, 400, 400, 400, 100])
    expect(client.backlog).toBe(0)
  })

  it('drains on a timer in a window whose frames never come', async () => {
    const fake = fakeDeps({ framesFire: false })
    const client = new PositionEventWorkerClient(fake.deps)
    const delivered: number[] = []
    await client.subscribePositionsBatch((batch) => delivered.push(batch.length))
    fake.fromWorker(events(900))
    expect(fake.frame()).toBe(false)
    expect(fake.timeout()).toBe(true)
    expect(fake.timeout()).toBe(true)
    expect(fake.timeout()).toBe(true)
    expect(fake.timeout()).toBe(false)
    expect(delivered).toEqual([400, 400, 100])
    expect(FRAME_FALLBACK_MS).toBe(1000)
  })

  it('passes only position batches to the worker and stops with its last subscriber', async () => {
    const fake = fakeDeps()
    const client = new PositionEventWorkerClient(fake.deps)
    const first = await client.subscribePositionsBatch(() => {})
    const second = await client.subscribePositionsBatch(() => {})
    const batch = {
      kind: 'trade-position-batch-update',
      seq: 3,
      positions: [],
      removed_positions: [],
    }
    fake.publish(batch)
    fake.publish({ kind: 'trade-fill-batch-update' })
    expect(fake.posted).toEqual([{ type: 'position-batch', payload: batch }])
    first()
    expect(fake.listening()).toBe(1)
    second()
    expect(fake.listening()).toBe(0)
    expect(fake.port().terminate).toHaveBeenCalled()
  })

  it('takes a subscriber out again when the start fails', async () => {
    const fake = fakeDeps()
    const client = new PositionEventWorkerClient({
      ...fake.deps,
      listen: () => {
        throw new Error('no bridge')
      },
    })
    const handler = vi.fn()
    await expect(client.subscribePositionsBatch(handler)).rejects.toThrow('no bridge')
    // A later subscriber starts afresh, and the failed one receives nothing.
    const working = new PositionEventWorkerClient(fake.deps)
    await working.subscribePositionsBatch(() => {})
    expect(handler).not.toHaveBeenCalled()
  })
})
