import { describe, expect, it } from 'vitest'
import type { TraderAccountPosition } from '@/shared/events.generated'
import { PositionRowState, SCROLL_IDLE_MS, type PositionRowTransaction } from './position-row-state'
import { formatTickCell, formatTwoDecimals, toPositionRow } from './positions-columns'

function position(account: string, change: Partial<TraderAccountPosition> = {}) {
  return {
    connection_id: 'c1',
    trader_account: account,
    exchange_name: 'CME',
    contract_name: 'ES',
    contract_date: '202503',
    buys: 1,
    sells: 0,
    ...change,
  } as TraderAccountPosition
}

function harness() {
  const sent: PositionRowTransaction[] = []
  const timers = new Map<number, () => void>()
  let next = 1
  const state = new PositionRowState({
    toRow: (p) => toPositionRow(p),
    apply: (t) => sent.push(t),
    setTimeout: (run, ms) => {
      expect(ms).toBe(SCROLL_IDLE_MS)
      timers.set(next, run)
      return next++
    },
    clearTimeout: (id) => timers.delete(id as number),
  })
  const idle = () => {
    for (const [id, run] of [...timers]) {
      timers.delete(id)
      run()
    }
  }
  const summary = () =>
    sent.map((t) => ({
      remove: t.remove?.map((r) => r.traderAccount),
      update: t.update?.map((r) => `${r.traderAccount}:${r.buys}`),
      add: t.add?.map((r) => r.traderAccount),
    }))
  return { state, sent, idle, summary }
}

describe('the positions rows', () => {
  it.each([
    ['buys 3, sells 5', { buys: 3, sells: 5 }, 'net', -2],
    ['no last price', { last_price: null }, 'lastPrice', null],
    ['a last price that is no number', { last_price: 'n/a' }, 'lastPrice', null],
    ['a last price', { last_price: '101.25' }, 'lastPrice', 101.25],
    ['no hedge flag', {}, 'positionType', null],
  ] as const)('%s', (_what, change, field, value) => {
    expect(toPositionRow(position('A1', change))[field]).toBe(value)
  })

  it.each([
    [12.345, 2, '12.35'],
    [12, 4, '12.0000'],
    [12.3, undefined, '12.3'],
    [null, 2, ''],
  ])('a tick cell of %s with %s decimals shows %j', (value, decimals, shown) => {
    expect(formatTickCell(value, decimals)).toBe(shown)
  })

  it.each([
    [1.005, '1.00'],
    [-3, '-3.00'],
    [null, ''],
    ['x', ''],
  ])('a two-decimal cell of %s shows %j', (value, shown) => {
    expect(formatTwoDecimals(value)).toBe(shown)
  })

  it('hands the grid one transaction of removals, updates and additions', () => {
    const { state, summary } = harness()
    state.load([position('A1'), position('B2')])
    state.handle([
      { prev: position('A1'), next: null },
      { prev: position('B2'), next: position('B2', { buys: 4 }) },
      { prev: null, next: position('C3') },
      { prev: position('Z9'), next: null }, // not shown: nothing to remove
    ])
    expect(summary()).toEqual([{ remove: ['A1'], update: ['B2:4'], add: ['C3'] }])
    expect(state.rowData.map((r) => r.traderAccount)).toEqual(['B2', 'C3'])
    state.handle([{ prev: position('Z9'), next: null }])
    expect(summary()).toHaveLength(1)
  })

  it('holds changes while the user scrolls and keeps the latest of each row', () => {
    const { state, summary, idle } = harness()
    state.load([position('A1'), position('B2')])
    state.scrolled()
    state.handle([{ prev: position('A1'), next: null }])
    state.handle([{ prev: null, next: position('A1', { buys: 9 }) }]) // re-added while scrolling
    state.handle([{ prev: position('B2'), next: position('B2', { buys: 2 }) }])
    state.handle([{ prev: position('B2'), next: null }])
    state.scrolled()
    expect(summary()).toEqual([])
    idle()
    expect(summary()).toEqual([{ remove: ['B2'], update: ['A1:9'], add: undefined }])
    expect(state.rowData.map((r) => `${r.traderAccount}:${r.buys}`)).toEqual(['A1:9'])
  })
})
