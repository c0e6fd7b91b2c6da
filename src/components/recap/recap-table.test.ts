import { describe, expect, it } from 'vitest'
import { recordsToRecapGridRows, TRADE_RECAP_FIELDS, type RecapRecord } from './recap-aggregation'
import { recapColumnDefs, recapDisplayRows, recapExpandColumn, recapValueText } from './recap-table'

const records: RecapRecord[] = [
  { id: 'a', values: { contract: 'CU', qty: 1 } },
  { id: 'b', values: { contract: 'AL', qty: 2 } },
  { id: 'c', values: { contract: 'CU', qty: 3 } },
]
const t = (key: string) => (key === 'instruments.strategyExchange' ? 'Strategy' : key)

describe('recap tables', () => {
  it('follows an expanded aggregate row with its detail rows in record order', () => {
    const rows = recordsToRecapGridRows(records, ['contract'], ['qty'], new Intl.Collator('en'))
    const cu = '__recap-aggregate-1-CU'
    expect(recapDisplayRows(rows, new Set([cu])).map((r) => [r.id, r.rowType, r.qty])).toEqual([
      ['__recap-aggregate-0-AL', 'aggregate', 2],
      [cu, 'aggregate', 4],
      [`${cu}__detail__a`, 'detail', 1],
      [`${cu}__detail__c`, 'detail', 3],
    ])
    // The leg table's ids carry their prefix, so the two tables share one expanded set.
    expect(recapDisplayRows(rows, new Set([cu]), 'legs:').map((r) => r.id)).toEqual([
      'legs:__recap-aggregate-0-AL',
      'legs:__recap-aggregate-1-CU',
    ])
  })

  it.each([
    { groupBy: ['contract', 'side'], metrics: ['qty'], expand: 'contract' },
    { groupBy: [], metrics: ['price', 'qty'], expand: 'price' },
  ])('puts the expand cell in $expand', ({ groupBy, metrics, expand }) => {
    expect(recapExpandColumn(groupBy, metrics)).toBe(expand)
    const columns = recapColumnDefs({
      fields: TRADE_RECAP_FIELDS,
      visibleDimensions: groupBy,
      visibleMetrics: metrics,
      expandColumn: recapExpandColumn(groupBy, metrics),
      isExpanded: () => false,
      toggle: () => {},
      t,
      hidesStrategyPrefix: () => false,
    })
    expect(columns.filter((c) => !c.hide).map((c) => c.colId)).toEqual(
      TRADE_RECAP_FIELDS.map((f) => f.key).filter(
        (k) => groupBy.includes(k) || metrics.includes(k),
      ),
    )
    expect(columns.filter((c) => c.cellRenderer).map((c) => c.colId)).toEqual([expand])
  })

  it.each([
    { key: 'contract', value: 'STRATEGY\\SP1', hidden: true, text: 'SP1' },
    { key: 'contract', value: 'STRATEGY\\SP1', hidden: false, text: 'Strategy\\SP1' },
    { key: 'account', value: null, hidden: false, text: '' },
    { key: 'side', value: 'sell', hidden: false, text: 'sell' },
  ])('shows $key $value as "$text"', ({ key, value, hidden, text }) => {
    expect(recapValueText(key, value, t, () => hidden)).toBe(text)
  })
})
