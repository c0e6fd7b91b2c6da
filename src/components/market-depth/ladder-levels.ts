// The depth ladder's rows: a fixed column of prices, one tick apart, centred on the inside market
// when it is first seen and again only when the market nears the column's edge (or the trader asks),
// so that a row keeps its price under the pointer while the book moves. Each row carries the book's
// bid and ask size at its price and the trader's working orders resting there.

import type { MarketDataDomLevel, MarketDataDomPrice, Order } from '@/shared/events.generated'
import type { InsideMarket } from '@/application/orders/ladder-order-entry'
import { orderPriceNumber } from '@/application/orders/outright-order-entry'
import { tickDecimalsOf } from '@/state/products/product-store'

/** Rows above and below the centre row. */
export const LADDER_HALF_ROWS = 20
/** How close (in rows) the inside market may come to an edge before the column is centred again. */
export const LADDER_EDGE_ROWS = 3

/** A working order at its row, with the side it rests on. */
export interface LadderOrder {
  order: Order
  side: 'buy' | 'sell'
  price: number
}

export interface LadderRow {
  /** The price in ticks: the row's key. */
  index: number
  price: number
  bid: number | null
  ask: number | null
  buys: LadderOrder[]
  sells: LadderOrder[]
}

export interface LadderColumn {
  rows: LadderRow[]
  /** Working orders priced above or below the column. */
  above: number
  below: number
}

/** The rows a range holds, by their prices' indexes: `low` to `high`, both included. */
export interface LadderIndexRange {
  low: number
  high: number
}

/** How many of the working orders are priced above and below the rows of `range`. */
export function ordersOutside(
  orders: readonly LadderOrder[],
  tick: number,
  range: LadderIndexRange,
): { above: number; below: number } {
  let above = 0
  let below = 0
  for (const placed of orders) {
    const index = tickIndex(placed.price, tick)
    if (index > range.high) above += 1
    else if (index < range.low) below += 1
  }
  return { above, below }
}

// Twelve significant digits drop the float's binary noise (7801 - 7800.9 stays 0.1).
function clean(value: number): number {
  return Number(value.toPrecision(12))
}

const shown = (levels: readonly MarketDataDomLevel[]) =>
  levels.filter((level) => level.v > 0 && Number.isFinite(level.p))

/** The best bid (highest) and best ask (lowest) of the levels that hold volume. */
export function insideMarket(book: MarketDataDomPrice | null | undefined): InsideMarket {
  const bids = shown(book?.bid_dom ?? []).map((level) => level.p)
  const asks = shown(book?.offer_dom ?? []).map((level) => level.p)
  return {
    bestBid: bids.length > 0 ? Math.max(...bids) : null,
    bestAsk: asks.length > 0 ? Math.min(...asks) : null,
  }
}

/**
 * The ladder's step: the product's tick size when it is known, else the smallest gap between two
 * prices of the book; null when neither gives one.
 */
export function ladderTickSize(
  book: MarketDataDomPrice | null | undefined,
  productTick: number | null | undefined,
): number | null {
  if (productTick != null && Number.isFinite(productTick) && productTick > 0) return productTick
  const prices = [...shown(book?.bid_dom ?? []), ...shown(book?.offer_dom ?? [])]
    .map((level) => level.p)
    .sort((a, b) => a - b)
  let smallest: number | null = null
  for (let i = 1; i < prices.length; i++) {
    const gap = clean(prices[i]! - prices[i - 1]!)
    if (gap > 0 && (smallest === null || gap < smallest)) smallest = gap
  }
  return smallest
}

/** The decimals a row's price is shown and sent with. */
export function ladderDecimals(priceDecimals: number | null | undefined, tick: number): number {
  return priceDecimals ?? tickDecimalsOf(tick) ?? 0
}

export function tickIndex(price: number, tick: number): number {
  return Math.round(clean(price / tick))
}

/** The price of the row `index` ticks from zero, at the ladder's decimals. */
export function rowPrice(index: number, tick: number, decimals: number): number {
  return Number((index * tick).toFixed(decimals))
}

/** The row the column centres on: the middle of the inside market, or its one side; null without. */
export function centreIndex(inside: InsideMarket, tick: number): number | null {
  const { bestBid, bestAsk } = inside
  if (bestBid !== null && bestAsk !== null)
    return Math.round((tickIndex(bestBid, tick) + tickIndex(bestAsk, tick)) / 2)
  const one = bestBid ?? bestAsk
  return one === null ? null : tickIndex(one, tick)
}

/**
 * Whether the column centred on `centre` must be centred again: it has no centre yet, or a best
 * price lies within `edge` rows of its end (or beyond it).
 */
export function needsCentring(
  centre: number | null,
  inside: InsideMarket,
  tick: number,
  half: number = LADDER_HALF_ROWS,
  edge: number = LADDER_EDGE_ROWS,
): boolean {
  if (centre === null) return true
  return [inside.bestBid, inside.bestAsk].some((price) => {
    if (price === null) return false
    return Math.abs(tickIndex(price, tick) - centre) > half - edge
  })
}

/** The working orders that belong on the ladder, each with its side and a finite price. */
export function ladderOrders(orders: Iterable<Order>): LadderOrder[] {
  const placed: LadderOrder[] = []
  for (const order of orders) {
    const side = order.side
    if (side !== 'buy' && side !== 'sell') continue
    const price = orderPriceNumber(order.price1) ?? orderPriceNumber(order.price)
    if (price !== null) placed.push({ order, side, price })
  }
  return placed
}

/**
 * The column of `2 × half + 1` rows around `centre`, highest price first, with the book's sizes
 * and the orders at each row (a book level between two rows goes to the nearer).
 */
export function buildLadderColumn(
  book: MarketDataDomPrice | null | undefined,
  orders: readonly LadderOrder[],
  tick: number,
  decimals: number,
  centre: number,
  half: number = LADDER_HALF_ROWS,
): LadderColumn {
  const top = centre + half
  const bottom = centre - half
  const rows: LadderRow[] = []
  for (let index = top; index >= bottom; index--)
    rows.push({
      index,
      price: rowPrice(index, tick, decimals),
      bid: null,
      ask: null,
      buys: [],
      sells: [],
    })
  const rowAt = (index: number) => (index <= top && index >= bottom ? rows[top - index] : undefined)
  for (const level of shown(book?.bid_dom ?? [])) {
    const row = rowAt(tickIndex(level.p, tick))
    if (row) row.bid = (row.bid ?? 0) + level.v
  }
  for (const level of shown(book?.offer_dom ?? [])) {
    const row = rowAt(tickIndex(level.p, tick))
    if (row) row.ask = (row.ask ?? 0) + level.v
  }
  for (const placed of orders) {
    const row = rowAt(tickIndex(placed.price, tick))
    if (row) (placed.side === 'buy' ? row.buys : row.sells).push(placed)
  }
  return { rows, ...ordersOutside(orders, tick, { low: bottom, high: top }) }
}
