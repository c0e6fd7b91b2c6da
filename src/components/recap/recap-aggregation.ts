// The recap of selected fills or orders: records of dimension texts and metric numbers, grouped
// by the chosen dimensions (groups in locale order of their key), each group summed or averaged
// by quantity per metric. A value that is not a number is never read as 0.

export type RecapValue = string | number | null
export interface RecapRecord {
  id: string
  values: Record<string, RecapValue>
}
export type RecapSource = 'orders' | 'trades'
export interface RecapField {
  key: string
  labelKey: string
  type: 'dimension' | 'metric'
}
export interface RecapTemplate {
  key: string
  labelKey: string
  groupBy: string[]
  metrics: string[]
}

const field = (key: string, type: RecapField['type']): RecapField => ({
  key,
  labelKey: `recap.fields.${key}`,
  type,
})
const template = (key: string, groupBy: string[], metrics: string[]): RecapTemplate => ({
  key,
  labelKey: `recap.templates.${key}`,
  groupBy,
  metrics,
})

export const TRADE_RECAP_FIELDS: readonly RecapField[] = [
  field('account', 'dimension'),
  field('originalOrderId', 'dimension'),
  field('contract', 'dimension'),
  field('side', 'dimension'),
  field('user', 'dimension'),
  field('qty', 'metric'),
  field('price', 'metric'),
  field('commission', 'metric'),
]
export const ORDER_RECAP_FIELDS: readonly RecapField[] = [
  field('account', 'dimension'),
  field('relatedOrderId', 'dimension'),
  field('originalOrderId', 'dimension'),
  field('contract', 'dimension'),
  field('side', 'dimension'),
  field('qty', 'metric'),
  field('filled', 'metric'),
  field('remaining', 'metric'),
  field('avgPrice', 'metric'),
]
export const ORDER_LEG_RECAP_FIELDS: readonly RecapField[] = [
  field('account', 'dimension'),
  field('relatedOrderId', 'dimension'),
  field('originalOrderId', 'dimension'),
  field('contract', 'dimension'),
  field('side', 'dimension'),
  field('qty', 'metric'),
  field('price', 'metric'),
]

const ORDER_TEMPLATES: readonly RecapTemplate[] = [
  template('ordersByAccountContract', ['account', 'contract', 'side'], ['filled', 'avgPrice']),
  template('ordersAveragePrice', ['contract', 'side'], ['filled', 'avgPrice']),
  template(
    'ordersByRelatedOrderContract',
    ['relatedOrderId', 'contract', 'side'],
    ['filled', 'avgPrice'],
  ),
  template(
    'ordersByOriginalOrderContract',
    ['originalOrderId', 'contract', 'side'],
    ['filled', 'avgPrice'],
  ),
]
const TRADE_TEMPLATES: readonly RecapTemplate[] = [
  template(
    'tradesByAccountContract',
    ['account', 'contract', 'side'],
    ['qty', 'price', 'commission'],
  ),
  template('tradesAveragePrice', ['contract', 'side'], ['qty', 'price', 'commission']),
]

export function fieldsForRecapSource(source: RecapSource): readonly RecapField[] {
  return source === 'orders' ? ORDER_RECAP_FIELDS : TRADE_RECAP_FIELDS
}

export function templatesForRecapSource(source: RecapSource): readonly RecapTemplate[] {
  return source === 'orders' ? ORDER_TEMPLATES : TRADE_TEMPLATES
}

export type RecapAggFunc = { kind: 'sum' } | { kind: 'weightedAverage'; weight: string }

export function recapAggFuncForMetric(metric: string): RecapAggFunc {
  if (metric === 'price') return { kind: 'weightedAverage', weight: 'qty' }
  if (metric === 'avgPrice') return { kind: 'weightedAverage', weight: 'filled' }
  return { kind: 'sum' }
}

/** Null, absent and the empty text are no number; anything else as a number, if finite. */
export function toRecapNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null
  const number = Number(value)
  return Number.isFinite(number) ? number : null
}

const finite = (value: RecapValue | undefined): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null

function aggregate(records: readonly RecapRecord[], metric: string): number | null {
  const func = recapAggFuncForMetric(metric)
  const values = records.map((r) => finite(r.values[metric]))
  const present = values.filter((v): v is number => v !== null)
  if (present.length === 0) return null
  if (func.kind === 'sum') return present.reduce((sum, v) => sum + v, 0)
  let weighted = 0
  let weights = 0
  records.forEach((record, i) => {
    const value = values[i] ?? null
    const weight = finite(record.values[func.weight])
    if (value === null || weight === null || weight <= 0) return
    weighted += value * weight
    weights += weight
  })
  if (weights > 0) return weighted / weights
  return present.reduce((sum, v) => sum + v, 0) / present.length
}

export const RECAP_GROUP_SEPARATOR = '\u001f'

export interface RecapAggregateRow {
  id: string
  rowType: 'aggregate'
  children: (RecapRecord['values'] & { id: string })[]
  [key: string]: unknown
}

const textOf = (value: RecapValue | undefined): string =>
  value === null || value === undefined ? '' : String(value)

/** The aggregate rows of `records`, grouped by `groupBy` and carrying `metrics`. */
export function recordsToRecapGridRows(
  records: readonly RecapRecord[],
  groupBy: readonly string[],
  metrics: readonly string[],
  collator: Intl.Collator = new Intl.Collator(),
): RecapAggregateRow[] {
  if (records.length === 0) return []
  const groups = new Map<string, RecapRecord[]>()
  for (const record of records) {
    const key = groupBy.map((k) => textOf(record.values[k])).join(RECAP_GROUP_SEPARATOR)
    const members = groups.get(key)
    if (members) members.push(record)
    else groups.set(key, [record])
  }
  return [...groups.entries()]
    .sort(([a], [b]) => collator.compare(a, b))
    .map(([key, members], position) => {
      const row: RecapAggregateRow = {
        id: `__recap-aggregate-${position}-${key}`,
        rowType: 'aggregate',
        children: members.map((m) => ({ ...m.values, id: m.id })),
      }
      for (const k of groupBy) row[k] = members[0]!.values[k] ?? ''
      for (const metric of metrics) row[metric] = aggregate(members, metric)
      return row
    })
}
