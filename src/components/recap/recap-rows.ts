// Panel rows as recap records: fills and orders by their recap fields, and the legs of orders
// whose fills span several contracts. Rows without a positive quantity are left out.
import type { Order, TradeFillWithSeq } from '@/shared/events.generated'
import type { TradeFillRow } from '@/components/trades/trade-fill-rows'
import { scopedTradeKey } from '@/state/trades/fill-identity-key'
import { toRecapNumber, type RecapRecord } from './recap-aggregation'

/** An orders panel row: its id and the order it shows. */
export interface RecapOrderRow {
  id: string
  order: Order
}

const text = (value: string | null | undefined): string => value ?? ''
const positive = (value: unknown): boolean => {
  const number = toRecapNumber(value)
  return number !== null && number > 0
}

export function tradeRowsToRecapRecords(rows: readonly TradeFillRow[]): RecapRecord[] {
  return rows
    .filter((row) => positive(row.fill.qty))
    .map(({ id, fill }) => ({
      id,
      values: {
        account: text(fill.trader_account),
        originalOrderId: text(fill.original_order_id),
        contract: text(fill.contract_id),
        side: text(fill.side),
        user: text(fill.user_id),
        qty: toRecapNumber(fill.qty),
        price: toRecapNumber(fill.price),
        commission: toRecapNumber(fill.commission),
      },
    }))
}

export function orderRowsToRecapRecords(rows: readonly RecapOrderRow[]): RecapRecord[] {
  return rows
    .filter((row) => positive(row.order.amount_filled))
    .map(({ id, order }) => ({
      id,
      values: {
        account: text(order.trader_account),
        relatedOrderId: text(order.related_order_id),
        originalOrderId: text(order.original_order_id),
        contract: text(order.contract_id),
        side: text(order.side),
        qty: toRecapNumber(order.qty),
        filled: toRecapNumber(order.amount_filled),
        remaining: toRecapNumber(order.remaining_qty),
        avgPrice: toRecapNumber(order.average_price),
      },
    }))
}

/**
 * The fills of each selected order (by its original order id, scoped by connection and account)
 * whose fills name at least two contracts, one record per fill.
 */
export function orderRowsToLegRecapRecords(
  rows: readonly RecapOrderRow[],
  fills: readonly TradeFillWithSeq[],
): RecapRecord[] {
  const orders = new Map<string, Order>()
  for (const { order } of rows) {
    const original = (order.original_order_id ?? '').trim()
    if (original === '') continue
    const key = scopedTradeKey(order, original)
    if (!orders.has(key)) orders.set(key, order)
  }
  if (orders.size === 0) return []
  const groups = new Map<string, TradeFillWithSeq[]>()
  for (const entry of fills) {
    const original = (entry.fill.original_order_id ?? '').trim()
    if (original === '' || !positive(entry.fill.qty)) continue
    const key = scopedTradeKey(entry.fill, original)
    if (!orders.has(key)) continue
    const members = groups.get(key)
    if (members) members.push(entry)
    else groups.set(key, [entry])
  }
  const records: RecapRecord[] = []
  for (const [key, members] of groups) {
    const contracts = new Set(
      members.map((m) => (m.fill.contract_id ?? '').trim()).filter((c) => c !== ''),
    )
    if (contracts.size < 2) continue
    const order = orders.get(key)!
    for (const { seq, fill } of members)
      records.push({
        id: `leg-fill-${seq}`,
        values: {
          account: order.trader_account || fill.trader_account || '',
          relatedOrderId: text(order.related_order_id),
          originalOrderId: (fill.original_order_id ?? '').trim(),
          contract: text(fill.contract_id),
          side: text(fill.side),
          qty: toRecapNumber(fill.qty),
          price: toRecapNumber(fill.price),
        },
      })
  }
  return records
}
