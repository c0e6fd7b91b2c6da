import { describe, expect, it } from 'vitest'
import type { MarketDataDomPrice, Order } from '@/shared/events.generated'
import {
  buildLadderColumn,
  centreIndex,
  insideMarket,
  ladderOrders,
  ladderTickSize,
  needsCentring,
  tickIndex,
} from './ladder-levels'

const book = (bids: [number, number][], asks: [number, number][]): MarketDataDomPrice => ({
  contract_id: 'SHFE\\ag\\202606',
  bid_dom: bids.map(([p, v]) => ({ p, v })),
  offer_dom: asks.map(([p, v]) => ({ p, v })),
  last_incremental_price_id: 0,
  incremental_price_id: 0,
})

const order = (change: Partial<Order>): Order => ({
  contract_id: 'SHFE\\ag\\202606',
  client_order_id: `id-${Math.random()}`,
  side: 'buy',
  status: 'working',
  ...change,
})

describe('the ladder step', () => {
  it.each([
    ['the product tick when the catalogue knows it', book([[7800, 1]], [[7802, 1]]), 1, 1],
    [
      'the book’s smallest gap otherwise',
      book(
        [
          [7800, 1],
          [7798, 1],
        ],
        [[7801, 1]],
      ),
      null,
      1,
    ],
    [
      'a decimal gap, without the float’s noise',
      book(
        [
          [100.3, 1],
          [100.2, 1],
        ],
        [[100.4, 1]],
      ),
      null,
      0.1,
    ],
    [
      'levels without volume left out',
      book(
        [
          [7800, 1],
          [7799.5, 0],
        ],
        [[7801, 1]],
      ),
      null,
      1,
    ],
    ['nothing from a single price', book([[7800, 1]], []), null, null],
    ['nothing from a bad product tick and no book', undefined, 0, null],
  ])('%s', (_what, levels, productTick, step) => {
    expect(ladderTickSize(levels, productTick)).toBe(step)
  })
})

describe('the column', () => {
  it('keeps its prices while the market moves inside it, and centres near an edge', () => {
    const market = insideMarket(book([[7800, 3]], [[7801, 4]]))
    const centre = centreIndex(market, 1)
    expect(centre).toBe(7801)
    // The stand-in's bid wanders two ticks either way: the column stays.
    for (const bid of [7798, 7799, 7800, 7801, 7802])
      expect(needsCentring(centre, { bestBid: bid, bestAsk: bid + 1 }, 1)).toBe(false)
    // Within three rows of the top edge (20 rows above the centre), it moves.
    expect(needsCentring(centre, { bestBid: 7817, bestAsk: 7818 }, 1)).toBe(false)
    expect(needsCentring(centre, { bestBid: 7818, bestAsk: 7819 }, 1)).toBe(true)
    expect(needsCentring(centre, { bestBid: null, bestAsk: 7700 }, 1)).toBe(true)
    expect(needsCentring(null, market, 1)).toBe(true)
  })

  it('places sizes and working orders at their rows, highest price first', () => {
    const levels = book(
      [
        [100.2, 5],
        [100.1, 2],
        [100.1, 1],
      ],
      [[100.3, 7]],
    )
    const orders = ladderOrders([
      order({ price1: '100.1', client_order_id: 'at-bid' }),
      order({ side: 'sell', price1: null, price: 100.4, client_order_id: 'priced-by-price' }),
      order({ price1: '105', client_order_id: 'above' }),
      order({ price1: '95', client_order_id: 'below' }),
      order({ price1: 'n/a', client_order_id: 'no-price' }),
      order({ side: null, price1: '100.2', client_order_id: 'no-side' }),
    ])
    expect(orders.map((placed) => placed.order.client_order_id)).toEqual([
      'at-bid',
      'priced-by-price',
      'above',
      'below',
    ])
    const centre = tickIndex(100.25, 0.1)
    const column = buildLadderColumn(levels, orders, 0.1, 1, centre, 3)
    expect(column.rows.map((row) => row.price)).toEqual([
      100.6, 100.5, 100.4, 100.3, 100.2, 100.1, 100,
    ])
    const at = (price: number) => column.rows.find((row) => row.price === price)!
    expect(at(100.3)).toMatchObject({ bid: null, ask: 7 })
    expect(at(100.2)).toMatchObject({ bid: 5, ask: null })
    // Repeated levels of one price add up.
    expect(at(100.1).bid).toBe(3)
    expect(at(100.1).buys.map((placed) => placed.order.client_order_id)).toEqual(['at-bid'])
    expect(at(100.4).sells.map((placed) => placed.order.client_order_id)).toEqual([
      'priced-by-price',
    ])
    expect([column.above, column.below]).toEqual([1, 1])
  })
})
