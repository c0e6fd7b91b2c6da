import { describe, expect, it } from 'vitest'
import type { Order, TradeFill } from '@/shared/events.generated'
import {
  createOrderFillWorkerBuffer,
  ORDER_FILL_FLUSH_INTERVAL_MS,
  type OrderFillWorkerTimers,
} from './order-fill-event-worker-core'
import type {
  OrderFillEventKind,
  TradeFillEvent,
  TradeFillNormalizationEvent,
  TradeOrderEvent,
} from './order-fill-event-worker-protocol'

const fill = (seq: number): TradeFillEvent => ({
  kind: 'trade-fill-update',
  fill: { seq, fill: { contract_id: 'CME\\ES\\202503', qty: 1, fill_id: 'f' } as TradeFill },
})
const normalization = (seq: number): TradeFillNormalizationEvent => ({
  kind: 'trade-fill-normalization-update',
  fill: { seq, fill: { contract_id: 'CME\\ES\\202503', qty: 2, fill_id: 'f' } as TradeFill },
})

const order = (seq: number): TradeOrderEvent => ({
  kind: 'trade-order-update',
  order: { seq, order: { contract_id: 'CME\\ES\\202503', client_order_id: 'c' } as Order },
})

// Timers run by hand: each started one is listed with its delay until the test runs it.
function manualTimers() {
  const started = new Map<number, { run: () => void; ms: number }>()
  let next = 1
  const timers: OrderFillWorkerTimers = {
    setTimeout: (run, ms) => {
      started.set(next, { run, ms })
      return next++
    },
    clearTimeout: (handle) => started.delete(handle as number),
  }
  return {
    timers,
    delays: () => [...started.values()].map((timer) => timer.ms),
    runAll() {
      const due = [...started.entries()]
      started.clear()
      for (const [, timer] of due) timer.run()
    },
  }
}

function harness() {
  const clock = manualTimers()
  const posted: { kind: OrderFillEventKind; seqs: number[] }[] = []
  const buffer = createOrderFillWorkerBuffer(
    (kind, events) =>
      posted.push({ kind, seqs: events.map((e) => ('order' in e ? e.order.seq : e.fill.seq)) }),
    clock.timers,
  )
  return { clock, posted, buffer }
}

describe('order-and-fill worker buffer', () => {
  it('holds events for one interval and posts each kind as its own batch, repeats and order kept', () => {
    const { clock, posted, buffer } = harness()
    buffer.push('fill-normalization', normalization(4))
    buffer.push('fill', fill(3))
    buffer.push('order', order(7))
    buffer.push('fill', fill(1))
    buffer.push('fill', fill(1))
    expect(clock.delays()).toEqual([ORDER_FILL_FLUSH_INTERVAL_MS])
    expect(posted).toEqual([])
    clock.runAll()
    // The orders first, so that a fill's order is on the page before the fill.
    expect(posted).toEqual([
      { kind: 'order', seqs: [7] },
      { kind: 'fill', seqs: [3, 1, 1] },
      { kind: 'fill-normalization', seqs: [4] },
    ])
    expect(buffer.pendingCount).toBe(0)
    expect(clock.delays()).toEqual([])
  })

  it.each([
    // [fills, normalizations pushed, timer delays after the last push]
    { fills: 499, normalizations: 0, delays: [ORDER_FILL_FLUSH_INTERVAL_MS] },
    { fills: 500, normalizations: 0, delays: [0] },
    { fills: 250, normalizations: 250, delays: [0] },
  ])(
    '$fills fills and $normalizations normalizations pending: next turn only from 500 over both',
    ({ fills, normalizations, delays }) => {
      const { clock, buffer } = harness()
      for (let i = 1; i <= fills; i += 1) buffer.push('fill', fill(i))
      for (let i = 1; i <= normalizations; i += 1)
        buffer.push('fill-normalization', normalization(i))
      expect(clock.delays()).toEqual(delays)
    },
  )

  it('posts at most 500 of a kind a flush, oldest first, and schedules itself while any is left', () => {
    const { clock, posted, buffer } = harness()
    for (let i = 1; i <= 1100; i += 1) buffer.push('fill', fill(i))
    for (let i = 1; i <= 20; i += 1) buffer.push('fill-normalization', normalization(i))
    clock.runAll()
    expect(posted.map((p) => [p.kind, p.seqs.length, p.seqs[0]])).toEqual([
      ['fill', 500, 1],
      ['fill-normalization', 20, 1],
    ])
    // 600 left: at once again.
    expect(clock.delays()).toEqual([0])
    clock.runAll()
    // 100 left: back to the interval.
    expect(clock.delays()).toEqual([ORDER_FILL_FLUSH_INTERVAL_MS])
    clock.runAll()
    expect(posted.filter((p) => p.kind === 'fill').map((p) => p.seqs[0])).toEqual([1, 501, 1001])
    expect(buffer.pendingCount).toBe(0)
  })

  it('drops what is pending and its timer when disposed', () => {
    const { clock, posted, buffer } = harness()
    buffer.push('fill', fill(1))
    buffer.dispose()
    expect(clock.delays()).toEqual([])
    expect(buffer.pendingCount).toBe(0)
    expect(posted).toEqual([])
  })
})
