import { describe, expect, it } from 'vitest'
import type { IRowNode } from 'ag-grid-community'
import type { TradeFill } from '@/shared/events.generated'
import {
  buildTradeFillGroupRows,
  groupRowId,
  regroupSortedNodes,
  type TradeFillGridRow,
} from './trade-fill-grouping'
import type { TradeFillRow } from './trade-fill-rows'

const row = (id: string, exchange: string, side: string): TradeFillRow => ({
  id,
  seq: Number(id.slice(1)),
  fill: { contract_id: 'X', qty: 1, exchange_name: exchange, side } as TradeFill,
})
const textOf = (colId: string, r: TradeFillRow) =>
  String(colId === 'exchange' ? r.fill.exchange_name : r.fill.side)
const shape = (rows: TradeFillGridRow[]) =>
  rows.map((r) => (r.group ? `${r.group.path.join('/')}(${r.group.count})` : r.id))

const rows = [
  row('f1', 'CME', 'buy'),
  row('f2', 'SHFE', 'sell'),
  row('f3', 'CME', 'sell'),
  row('f4', 'CME', 'buy'),
]

describe('fill grouping', () => {
  it.each([
    { name: 'none', groupBy: [], collapsed: [], shape: ['f1', 'f2', 'f3', 'f4'] },
    {
      name: 'by exchange',
      groupBy: ['exchange'],
      collapsed: [],
      shape: ['CME(3)', 'f1', 'f3', 'f4', 'SHFE(1)', 'f2'],
    },
    {
      name: 'by exchange, then side',
      groupBy: ['exchange', 'side'],
      collapsed: [],
      shape: [
        'CME(3)',
        'CME/buy(2)',
        'f1',
        'f4',
        'CME/sell(1)',
        'f3',
        'SHFE(1)',
        'SHFE/sell(1)',
        'f2',
      ],
    },
    {
      name: 'with CME collapsed',
      groupBy: ['exchange', 'side'],
      collapsed: [groupRowId(['CME'])],
      shape: ['CME(3)', 'SHFE(1)', 'SHFE/sell(1)', 'f2'],
    },
    {
      name: 'with CME/buy collapsed',
      groupBy: ['exchange', 'side'],
      collapsed: [groupRowId(['CME', 'buy'])],
      shape: ['CME(3)', 'CME/buy(2)', 'CME/sell(1)', 'f3', 'SHFE(1)', 'SHFE/sell(1)', 'f2'],
    },
  ])('rows grouped $name', ({ groupBy, collapsed, shape: expected }) => {
    expect(shape(buildTradeFillGroupRows(rows, groupBy, textOf, new Set(collapsed)))).toEqual(
      expected,
    )
  })

  const nodes = (list: TradeFillGridRow[]) =>
    list.map((data) => ({ data }) as IRowNode<TradeFillGridRow>)
  const ids = (list: IRowNode<TradeFillGridRow>[]) => list.map((n) => n.data!.id)

  it('puts sorted rows back under their groups, groups in the order of their first row', () => {
    const built = buildTradeFillGroupRows(rows, ['exchange', 'side'], textOf)
    const byId = new Map(built.map((r) => [r.id, r]))
    // The grid's sort: latest first, group rows wherever their empty values sorted them.
    const sorted = nodes(
      ['f4', groupRowId(['CME']), 'f2', 'f3', groupRowId(['SHFE', 'sell']), 'f1']
        .concat([groupRowId(['CME', 'buy']), groupRowId(['CME', 'sell']), groupRowId(['SHFE'])])
        .map((id) => byId.get(id)!),
    )
    regroupSortedNodes(sorted)
    expect(ids(sorted)).toEqual([
      groupRowId(['CME']),
      groupRowId(['CME', 'buy']),
      'f4',
      'f1',
      groupRowId(['CME', 'sell']),
      'f3',
      groupRowId(['SHFE']),
      groupRowId(['SHFE', 'sell']),
      'f2',
    ])
  })

  it('leaves rows whose group row the filter dropped after the groups, and ungrouped lists alone', () => {
    const built = buildTradeFillGroupRows(rows, ['exchange'], textOf)
    const kept = nodes(built.filter((r) => r.id !== groupRowId(['SHFE'])))
    regroupSortedNodes(kept)
    expect(ids(kept)).toEqual([groupRowId(['CME']), 'f1', 'f3', 'f4', 'f2'])
    const plain = nodes(rows)
    regroupSortedNodes(plain)
    expect(ids(plain)).toEqual(['f1', 'f2', 'f3', 'f4'])
  })
})
