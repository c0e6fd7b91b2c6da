import { describe, expect, it, vi } from 'vitest'
import type { TradeFill, WsEvent } from '@/shared/events.generated'
import {
  ORDER_FILL_FRAME_FALLBACK_MS,
  OrderFillEventWorkerClient,
  orderFillDeliverPerFrame,
  type OrderFillEventWorkerClientDeps,
  type OrderFillWorkerPort,
} from './order-fill-event-worker-client'
import {
  ORDERS_TOPIC,
  TRADE_FILLS_TOPIC,
  type OrderFillFromWorker,
  type TradeFillEvent,
  type TradeFillNormalizationEvent,
} from './order-fill-event-worker-protocol'

const entry = (seq: number) => ({ seq, fill: { contract_id: 'X', qty: 1 } as TradeFill })
const fills = (count: number, from = 1): TradeFillEvent[] =>
  Array.from({ length: count }, (_, i) => ({ kind: 'trade-fill-update', fill: entry(from + i) }))
const normalizations = (count: number, from = 1): TradeFillNormalizationEvent[] =>
  Array.from({ length: count }, (_, i) => ({
    kind: 'trade-fill-normalization-update',
    fill: entry(from + i),
  }))

// A worker, the event topic, frames and timers, all run by hand.
function fakeDeps() {
  const posted: unknown[] = []
  const ports: OrderFillWorkerPort[] = []
  const topics = new Map<string, (payload: WsEvent | undefined) => void>()
  const frames = new Map<number, () => void>()
  const timers = new Map<number, { run: () => void; ms: number }>()
  let next = 1
  const deps: OrderFillEventWorkerClientDeps = {
    createWorker: () => {
      const port: OrderFillWorkerPort = {
        postMessage: (m) => posted.push(m),
        onmessage: null,
        terminate: vi.fn(),
      }
      ports.push(port)
      return port
    },
    listen: (topic, handler) => {
      topics.set(topic, handler)
      return () => topics.delete(topic)
    },
    requestFrame: (run) => {
      frames.set(next, run)
      return next++
    },
    cancelFrame: (id) => frames.delete(id as number),
    setTimeout: (run, ms) => {
      timers.set(next, { run, ms })
      return next++
    },
    clearTimeout: (id) => timers.delete(id as number),
  }
  return {
    deps,
    posted,
    ports,
    topics,
    fromWorker(message: OrderFillFromWorker) {
      ports.at(-1)!.onmessage!({ data: message } as MessageEvent<OrderFillFromWorker>)
    },
    runFrame() {
      const due = [...frames.values()]
      frames.clear()
      for (const run of due) run()
    },
    runTimers() {
      const due = [...timers.values()]
      timers.clear()
      for (const timer of due) timer.run()
    },
    timerDelays: () => [...timers.values()].map((timer) => timer.ms),
  }
}

describe('order-and-fill worker client', () => {
  it('sends the kinds of each topic to the worker and ignores the others', () => {
    const fake = fakeDeps()
    const client = new OrderFillEventWorkerClient(fake.deps)
    client.subscribeFillsBatch(() => {})
    const pushFill = fake.topics.get(TRADE_FILLS_TOPIC)!
    const pushOrder = fake.topics.get(ORDERS_TOPIC)!
    const [update] = fills(1)
    const [patch] = normalizations(1)
    const order = { kind: 'trade-order-update', order: { seq: 2 } }
    pushFill(update as unknown as WsEvent)
    pushFill(patch as unknown as WsEvent)
    pushFill(order as unknown as WsEvent)
    pushFill(undefined)
    pushOrder(order as unknown as WsEvent)
    pushOrder(update as unknown as WsEvent)
    expect(fake.posted).toEqual([
      { type: 'fill-event', payload: update },
      { type: 'fill-normalization-event', payload: patch },
      { type: 'order-event', payload: order },
    ])
  })

  it.each([
    { backlog: 0, perKind: 300 },
    { backlog: 1499, perKind: 300 },
    { backlog: 1500, perKind: 600 },
    { backlog: 3999, perKind: 600 },
    { backlog: 4000, perKind: 900 },
  ])('a backlog of $backlog hands on $perKind per kind a frame', ({ backlog, perKind }) => {
    expect(orderFillDeliverPerFrame(backlog)).toBe(perKind)
  })

  it('drains each kind to its own subscribers, oldest first, by the backlog over both kinds', () => {
    const fake = fakeDeps()
    const client = new OrderFillEventWorkerClient(fake.deps)
    const gotFills: number[][] = []
    const gotPatches: number[][] = []
    client.subscribeFillsBatch((events) => gotFills.push(events.map((e) => e.fill.seq)))
    client.subscribeFillNormalizationsBatch((events) =>
      gotPatches.push(events.map((e) => e.fill.seq)),
    )
    // 1,000 fills and 500 normalizations: 1,500 over both kinds, so 600 of each this frame.
    fake.fromWorker({ type: 'fill-batch', payload: fills(500) })
    fake.fromWorker({ type: 'fill-batch', payload: fills(500, 501) })
    fake.fromWorker({ type: 'fill-normalization-batch', payload: normalizations(500) })
    fake.runFrame()
    expect(gotFills.map((b) => [b.length, b[0]])).toEqual([[600, 1]])
    expect(gotPatches.map((b) => [b.length, b[0]])).toEqual([[500, 1]])
    // 400 left: 300 a frame.
    fake.runFrame()
    fake.runFrame()
    expect(gotFills.map((b) => [b.length, b[0]])).toEqual([
      [600, 1],
      [300, 601],
      [100, 901],
    ])
    expect(client.backlog).toBe(0)
  })

  it('drains without frames after 1,000 ms, so a hidden window keeps its backlog bounded', () => {
    const fake = fakeDeps()
    const client = new OrderFillEventWorkerClient(fake.deps)
    const got: number[] = []
    client.subscribeFillsBatch((events) => got.push(events.length))
    fake.fromWorker({ type: 'fill-batch', payload: fills(400) })
    expect(fake.timerDelays()).toEqual([ORDER_FILL_FRAME_FALLBACK_MS])
    fake.runTimers()
    expect(got).toEqual([300])
    fake.runTimers()
    expect(got).toEqual([300, 100])
    expect(fake.timerDelays()).toEqual([])
  })

  it('a failing subscriber does not keep the batch from the others', () => {
    const fake = fakeDeps()
    const client = new OrderFillEventWorkerClient(fake.deps)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const got: number[] = []
    client.subscribeFillsBatch(() => {
      throw new Error('broken')
    })
    client.subscribeFillsBatch((events) => got.push(events.length))
    fake.fromWorker({ type: 'fill-batch', payload: fills(2) })
    fake.runFrame()
    expect(got).toEqual([2])
    expect(error).toHaveBeenCalledTimes(1)
    error.mockRestore()
  })

  it('stops when the last subscriber of any kind leaves, dropping what is pending', () => {
    const fake = fakeDeps()
    const client = new OrderFillEventWorkerClient(fake.deps)
    const got: number[] = []
    const leaveFills = client.subscribeFillsBatch((events) => got.push(events.length))
    const leavePatches = client.subscribeFillNormalizationsBatch(() => {})
    expect(fake.ports).toHaveLength(1)
    fake.fromWorker({ type: 'fill-batch', payload: fills(3) })
    leaveFills()
    expect(client.running).toBe(true)
    leavePatches()
    leavePatches()
    expect(client.running).toBe(false)
    expect(fake.ports[0]!.terminate).toHaveBeenCalledTimes(1)
    expect(fake.topics.size).toBe(0)
    expect(client.backlog).toBe(0)
    fake.runFrame()
    fake.runTimers()
    expect(got).toEqual([])
    // A new subscriber starts a new worker.
    client.subscribeFillsBatch(() => {})
    expect(fake.ports).toHaveLength(2)
  })
})
