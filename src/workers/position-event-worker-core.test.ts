import { describe, expect, it } from 'vitest'
import type { TraderAccountPosition } from '@/shared/events.generated'
import { positionIdentityKey } from '@/state/positions/trade-record-identity'
import {
  createPositionEventWorkerBuffer,
  FLUSH_INTERVAL_MS,
  type PositionEventWorkerTimers,
} from './position-event-worker-core'
import {
  enqueuePositionEvent,
  type TraderPositionBatchEvent,
  type TraderPositionEvent,
  type TraderPositionEventByKey,
} from './position-event-worker-protocol'

function position(account: string, buys = 1, change: Partial<TraderAccountPosition> = {}) {
  return {
    connection_id: 'c1',
    trader_account: account,
    exchange_name: 'CME',
    contract_name: 'ES',
    contract_date: '202503',
    buys,
    sells: 0,
    ...change,
  } as TraderAccountPosition
}

function batch(
  seq: number,
  positions: TraderAccountPosition[],
  removed: TraderAccountPosition[] = [],
): TraderPositionBatchEvent {
  return { kind: 'trade-position-batch-update', seq, positions, removed_positions: removed }
}

// Timers run by hand: `advance(ms)` runs every timer due by then, in due order.
function manualTimers() {
  let now = 0
  let next = 1
  const due = new Map<number, { at: number; run: () => void }>()
  const timers: PositionEventWorkerTimers = {
    setTimeout: (run, ms) => {
      const id = next++
      due.set(id, { at: now + ms, run })
      return id
    },
    clearTimeout: (id) => due.delete(id as number),
  }
  function advance(ms: number): void {
    const until = now + ms
    for (;;) {
      const ready = [...due.entries()]
        .filter(([, t]) => t.at <= until)
        .sort((a, b) => a[1].at - b[1].at)
      if (ready.length === 0) break
      const [id, t] = ready[0]!
      due.delete(id)
      now = t.at
      t.run()
    }
    now = until
  }
  return { timers, advance, pending: () => due.size }
}

function harness() {
  const posted: TraderPositionEventByKey[] = []
  const clock = manualTimers()
  const buffer = createPositionEventWorkerBuffer((events) => posted.push(events), clock.timers)
  return { posted, clock, buffer }
}

describe('the ordering rule', () => {
  const upsert = (seq: number): TraderPositionEvent => ({
    kind: 'upsert',
    seq,
    position: position('A1', seq),
  })
  it.each([
    ['a first change', [5], 5, [true]],
    ['a higher seq after a lower', [5, 6], 6, [true, false]],
    ['a lower seq after a higher', [6, 5], 6, [true, false]],
    ['an equal seq: the later wins', [6, 6], 6, [true, false]],
    ['a seq of 0', [0], undefined, [false]],
    ['a fractional seq', [1.5], undefined, [false]],
    ['a seq past the safe integers', [2 ** 53], undefined, [false]],
  ])('%s', (_what, seqs: number[], kept: number | undefined, fresh: boolean[]) => {
    const pending = new Map<string, TraderPositionEvent>()
    const news = seqs.map((seq) => enqueuePositionEvent(pending, 'k', upsert(seq)))
    expect(news).toEqual(fresh)
    expect(pending.get('k')?.seq).toBe(kept)
  })
})

describe('the positions worker buffer', () => {
  it('keeps the newest change of a row and sends it after the interval', () => {
    const { posted, clock, buffer } = harness()
    buffer.push(batch(7, [position('A1', 7)]))
    buffer.push(batch(5, [position('A1', 5)], [position('B2')]))
    buffer.push(batch(8, [], [position('A1')]))
    clock.advance(FLUSH_INTERVAL_MS - 1)
    expect(posted).toEqual([])
    clock.advance(1)
    expect(posted).toHaveLength(1)
    const sent = posted[0]!
    expect(Object.keys(sent)).toEqual([
      positionIdentityKey(position('A1')),
      positionIdentityKey(position('B2')),
    ])
    expect(sent[positionIdentityKey(position('A1'))]).toMatchObject({ kind: 'remove', seq: 8 })
    expect(sent[positionIdentityKey(position('B2'))]).toMatchObject({ kind: 'remove', seq: 5 })
    expect(buffer.pendingCount).toBe(0)
    expect(clock.pending()).toBe(0)
  })

  it('a removal and an upsert of one row in one batch: the upsert stands', () => {
    const { posted, clock, buffer } = harness()
    buffer.push(batch(3, [position('A1', 2)], [position('A1', 1)]))
    clock.advance(FLUSH_INTERVAL_MS)
    expect(Object.values(posted[0]!)).toMatchObject([{ kind: 'upsert', seq: 3 }])
  })

  it.each([
    // [rows pending, messages at once, their sizes, messages after the interval]
    [699, 0, [], [699]],
    [700, 1, [700], []],
    // the rest below the threshold waits for the interval
    [2500, 2, [1000, 1000], [500]],
  ])(
    '%i rows pending: %i messages on the next turn',
    (rows: number, soon: number, sizes: number[], later: number[]) => {
      const { posted, clock, buffer } = harness()
      const positions = Array.from({ length: rows }, (_, i) => position(`A${i}`))
      buffer.push(batch(1, positions))
      clock.advance(0)
      expect(posted.map((m) => Object.keys(m).length)).toEqual(sizes)
      expect(posted).toHaveLength(soon)
      clock.advance(FLUSH_INTERVAL_MS)
      expect(posted.slice(soon).map((m) => Object.keys(m).length)).toEqual(later)
      expect(buffer.pendingCount).toBe(0)
    },
  )

  it('tells apart rows that only their connection or investment unit separates', () => {
    const rows = [
      position('A1'),
      position('A1', 1, { connection_id: 'c2' }),
      position('A1', 1, { connection_id: null, investment_unit: 'U1' }),
      position('A1', 1, { connection_id: null }),
      position('A1', 1, { connection_id: null, hedge_flag: 'hedge' }),
      position('A|1', 1, { connection_id: 'c1', exchange_name: 'CME' }),
    ]
    const keys = rows.map(positionIdentityKey)
    expect(new Set(keys).size).toBe(rows.length)
    expect(keys[3]).toBe('A1|CME|ES|202503|none')
    expect(keys[0]).toBe('["c1","A1","CME","ES","202503",null,null]')
  })
})
