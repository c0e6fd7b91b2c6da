import { afterEach, describe, expect, it, vi } from 'vitest'
import type { IRowNode, ValueFormatterParams } from 'ag-grid-community'
import type { TradeFill, TradeFillWithSeq } from '@/shared/events.generated'
import type { FillDelta } from '@/state/trades/trade-fill-store'
import { buildTradeFillColumnDefs, TRADE_FILL_COLUMN_IDS } from './trade-fill-columns'
import {
  applyTradeFillDeltaRows,
  buildTradeFillDeltaTransaction,
  buildTradeFillSnapshotRows,
  compareTemporalValues,
  TradeFillShadowRows,
  toTradeFillRow,
  type TradeFillRow,
} from './trade-fill-rows'

const entry = (seq: number, fillId: string | null, extra: Partial<TradeFill> = {}) =>
  ({
    seq,
    fill: {
      contract_id: 'CME\\ES\\202503',
      qty: 1,
      ...(fillId ? { fill_id: fillId } : {}),
      ...extra,
    },
  }) as TradeFillWithSeq

describe('trade fill rows', () => {
  it.each([
    { name: 'empty before any value', a: '', b: '2025-01-01T00:00:00Z', sign: -1 },
    { name: 'missing equals empty', a: null, b: '  ', sign: 0 },
    {
      name: 'dates by time, not text',
      a: '2025-01-01T23:00:00-05:00',
      b: '2025-01-02T01:00:00Z',
      sign: 1,
    },
    { name: 'numbers by value', a: 10, b: 9, sign: 1 },
    { name: 'a date before other text', a: '2025-01-01', b: 'later', sign: -1 },
    { name: 'texts by locale order', a: 'b', b: 'a', sign: 1 },
  ])('temporal order: $name', ({ a, b, sign }) => {
    expect(Math.sign(compareTemporalValues(a, b))).toBe(sign)
  })

  it('sorts latest first, a tie to the higher seq, rows without a time last', () => {
    const rows = buildTradeFillSnapshotRows([
      entry(1, 'a', { timestamp: '2025-01-01T10:00:00Z' }),
      entry(2, 'b'),
      entry(3, 'c', { timestamp: '2025-01-01T11:00:00Z' }),
      entry(4, 'd', { timestamp: '2025-01-01T10:00:00Z' }),
      entry(5, null, { timestamp: '' }),
    ])
    expect(rows.map((r) => r.id)).toEqual([
      'fill_id:c',
      'fill_id:d',
      'fill_id:a',
      'seq:5',
      'fill_id:b',
    ])
  })

  const a1 = entry(1, 'a')
  const a2 = entry(2, 'a', { qty: 2 })
  const b3 = entry(3, 'b')
  it.each<{ name: string; deltas: FillDelta[]; add: string[]; update: string[]; remove: string[] }>(
    [
      {
        name: 'added',
        deltas: [{ prev: null, next: a1 }],
        add: ['fill_id:a'],
        update: [],
        remove: [],
      },
      {
        name: 'replaced under its id',
        deltas: [{ prev: a1, next: a2 }],
        add: [],
        update: ['fill_id:a'],
        remove: [],
      },
      {
        name: 'removed',
        deltas: [{ prev: a1, next: null }],
        add: [],
        update: [],
        remove: ['fill_id:a'],
      },
      {
        name: 'another id',
        deltas: [{ prev: a1, next: b3 }],
        add: ['fill_id:b'],
        update: [],
        remove: ['fill_id:a'],
      },
      { name: 'nothing', deltas: [{ prev: null, next: null }], add: [], update: [], remove: [] },
    ],
  )('a delta $name becomes its grid transaction', ({ deltas, add, update, remove }) => {
    const transaction = buildTradeFillDeltaTransaction(deltas)
    const ids = (rows: TradeFillRow[]) => rows.map((r) => r.id)
    expect([ids(transaction.add), ids(transaction.update), ids(transaction.remove)]).toEqual([
      add,
      update,
      remove,
    ])
  })

  it('applies deltas to a row list and to the shadow rows alike', () => {
    const c4 = entry(4, 'c', { timestamp: '2025-01-01T12:00:00Z' })
    const deltas: FillDelta[] = [
      { prev: a1, next: a2 },
      { prev: null, next: c4 },
      { prev: b3, next: null },
    ]
    const expected = [toTradeFillRow(c4), toTradeFillRow(a2)]
    expect(applyTradeFillDeltaRows(buildTradeFillSnapshotRows([a1, b3]), deltas)).toEqual(expected)
    const shadow = new TradeFillShadowRows()
    shadow.load([a1, b3])
    shadow.apply(deltas)
    expect(shadow.rowData).toEqual(expected)
    // Removing every row and adding back, as after a clearing.
    shadow.apply([
      { prev: c4, next: null },
      { prev: a2, next: null },
      { prev: null, next: b3 },
    ])
    expect(shadow.rowData.map((r) => r.id)).toEqual(['fill_id:b'])
  })
})

describe('trade fill columns', () => {
  const t = (key: string) => (key === 'instruments.strategyExchange' ? 'Strategy' : key)
  const cell = (hidden: boolean, colId: string, fill: Partial<TradeFill>) => {
    const column = buildTradeFillColumnDefs(t, () => hidden).find((c) => c.colId === colId)!
    const data = toTradeFillRow(entry(1, 'x', fill))
    const value = (column.valueGetter as (p: unknown) => unknown)({ data })
    return (column.valueFormatter as (p: ValueFormatterParams<TradeFillRow>) => string)({
      value,
      data,
    } as ValueFormatterParams<TradeFillRow>)
  }

  it('shows the 28 columns in order, the time sorted latest first', () => {
    const defs = buildTradeFillColumnDefs(t, () => false)
    expect(defs.map((c) => c.colId)).toEqual(TRADE_FILL_COLUMN_IDS)
    expect(defs).toHaveLength(28)
    expect(defs[0]!.headerName).toBe('adapterManagement.connectionId')
    expect(defs.filter((c) => c.sort).map((c) => [c.colId, c.sort])).toEqual([['time', 'desc']])
  })

  it.each([
    {
      hidden: false,
      colId: 'contract',
      fill: { contract_id: 'STRATEGY\\SPR1' },
      text: 'Strategy\\SPR1',
    },
    { hidden: true, colId: 'contract', fill: { contract_id: 'STRATEGY\\SPR1' }, text: 'SPR1' },
    {
      hidden: true,
      colId: 'contract',
      fill: { contract_id: 'CME\\ES\\202503' },
      text: 'CME\\ES\\202503',
    },
    { hidden: false, colId: 'exchange', fill: { exchange_name: 'STRATEGY' }, text: 'Strategy' },
    { hidden: false, colId: 'price', fill: { price: 101.25 }, text: '101.25' },
    { hidden: false, colId: 'price', fill: {}, text: '' },
    { hidden: false, colId: 'commission', fill: { commission: 0 }, text: '0' },
    { hidden: false, colId: 'qty', fill: { qty: undefined }, text: '0' },
    { hidden: false, colId: 'side', fill: { side: 'sell' }, text: 'sell' },
  ])(
    '$colId of $fill with the prefix hidden: $hidden reads "$text"',
    ({ hidden, colId, fill, text }) => {
      expect(cell(hidden, colId, fill as Partial<TradeFill>)).toBe(text)
    },
  )

  describe("every broker's time", () => {
    afterEach(() => {
      vi.unstubAllEnvs()
    })

    // The brokers' fill times as each worker passes them on, latest first: shown in the Orders
    // grid's one local form (here Asia/Shanghai, +08:00) and sorted by the instant they name; a
    // time of day alone names none and is shown as written, after every time that does.
    const TIMES = [
      ['CTP, +08:00', '2027-01-04T06:48:02.995+08:00', '2027-01-04 06:48:02.995'],
      ['CQG, Z', '2027-01-03T22:47:55.946Z', '2027-01-04 06:47:55.946'],
      ['VKM, RFC 3339 in UTC', '2027-01-03T22:47:50.250000Z', '2027-01-04 06:47:50.250'],
      ['VKM, raw UTC', '2027-01-03T22:47:40.123456', '2027-01-04 06:47:40.123'],
      ['a time of day alone', '22:47:45', '22:47:45'],
    ] as const
    // Given oldest first, the latest with the lowest `seq`: neither the order of arrival, nor the
    // order of `seq`, nor that of the texts is the one shown.
    const entries = TIMES.map(([, timestamp], at) =>
      entry(at + 1, `f${at}`, { timestamp }),
    ).reverse()

    it.each(TIMES)('%s: "%s" shows "%s"', (_what, timestamp, shown) => {
      vi.stubEnv('TZ', 'Asia/Shanghai')
      expect(cell(false, 'time', { timestamp })).toBe(shown)
    })

    it('sorts latest first, in the grid as in the rows it is given', () => {
      vi.stubEnv('TZ', 'Asia/Shanghai')
      const latestFirst = TIMES.map(([what]) => what)
      const whatOf = (row: TradeFillRow) => TIMES[Number(row.id.replace('fill_id:f', ''))]![0]
      expect(buildTradeFillSnapshotRows(entries).map(whatOf)).toEqual(latestFirst)
      const column = buildTradeFillColumnDefs(t, () => false).find((c) => c.colId === 'time')!
      const comparator = column.comparator as (
        a: unknown,
        b: unknown,
        nodeA: IRowNode<TradeFillRow>,
        nodeB: IRowNode<TradeFillRow>,
        descending: boolean,
      ) => number
      const rows = entries.map(toTradeFillRow)
      const sorted = [...rows]
        .sort((a, b) =>
          comparator(
            a.fill.timestamp,
            b.fill.timestamp,
            { data: a } as IRowNode<TradeFillRow>,
            { data: b } as IRowNode<TradeFillRow>,
            false,
          ),
        )
        .reverse()
      expect(sorted.map(whatOf)).toEqual(latestFirst)
    })
  })
})
