// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import type { Order, TradeFill, TradeFillWithSeq } from '@/shared/events.generated'
import {
  recordsToRecapGridRows,
  templatesForRecapSource,
  type RecapRecord,
} from './recap-aggregation'
import { copyRecapText, recapTsv } from './recap-copy'
import {
  orderRowsToLegRecapRecords,
  orderRowsToRecapRecords,
  tradeRowsToRecapRecords,
} from './recap-rows'

const fillRow = (id: string, fill: Partial<TradeFill>) => ({
  id,
  seq: 1,
  fill: { contract_id: 'SHFE\\cu\\202501', qty: 1, ...fill } as TradeFill,
})
const rec = (id: string, values: RecapRecord['values']): RecapRecord => ({ id, values })
const en = new Intl.Collator('en')

describe('recap records', () => {
  it('keeps fills with a positive quantity and reads absent numbers as none, never 0', () => {
    const records = tradeRowsToRecapRecords([
      fillRow('a', { trader_account: 'ACC1', side: 'buy', qty: 2, price: 100 }),
      fillRow('b', { qty: 0, price: 1 }),
      fillRow('c', { qty: Number.NaN }),
      fillRow('d', { qty: 3 }),
    ])
    expect(records).toEqual([
      {
        id: 'a',
        values: {
          account: 'ACC1',
          originalOrderId: '',
          contract: 'SHFE\\cu\\202501',
          side: 'buy',
          user: '',
          qty: 2,
          price: 100,
          commission: null,
        },
      },
      expect.objectContaining({
        id: 'd',
        values: expect.objectContaining({ qty: 3, price: null }),
      }),
    ])
  })

  it('keeps orders with a filled quantity', () => {
    const order = (id: string, filled: number | null) => ({
      id,
      order: { contract_id: 'X', amount_filled: filled, average_price: 5 } as Order,
    })
    expect(orderRowsToRecapRecords([order('o1', 2), order('o2', 0), order('o3', null)])).toEqual([
      {
        id: 'o1',
        values: {
          account: '',
          relatedOrderId: '',
          originalOrderId: '',
          contract: 'X',
          side: '',
          qty: null,
          filled: 2,
          remaining: null,
          avgPrice: 5,
        },
      },
    ])
  })

  it('makes leg records of an order whose fills span two contracts, by its scoped original id', () => {
    const order = (id: string, original: string, connection = 'c1') => ({
      id,
      order: {
        connection_id: connection,
        trader_account: 'ACC1',
        contract_id: 'SPREAD',
        original_order_id: original,
        related_order_id: 'R1',
      } as Order,
    })
    const fill = (
      seq: number,
      original: string,
      contract: string,
      extra: Partial<TradeFill> = {},
    ) =>
      ({
        seq,
        fill: {
          connection_id: 'c1',
          trader_account: 'ACC1',
          original_order_id: original,
          contract_id: contract,
          side: 'buy',
          qty: 1,
          price: seq,
          ...extra,
        },
      }) as TradeFillWithSeq
    const fills = [
      fill(1, ' O1 ', 'A'),
      fill(2, 'O1', 'B'),
      fill(3, 'O1', 'C', { qty: 0 }),
      fill(4, 'O1', 'B', { connection_id: 'c2' }),
      fill(5, 'O2', 'A'),
      fill(6, 'O2', 'A'),
    ]
    const legs = orderRowsToLegRecapRecords(
      [order('x', 'O1'), order('y', 'O2'), order('z', ' ')],
      fills,
    )
    expect(
      legs.map((l) => [l.id, l.values.originalOrderId, l.values.contract, l.values.relatedOrderId]),
    ).toEqual([
      ['leg-fill-1', 'O1', 'A', 'R1'],
      ['leg-fill-2', 'O1', 'B', 'R1'],
    ])
    expect(orderRowsToLegRecapRecords([order('z', '')], fills)).toEqual([])
  })

  it.each([
    {
      name: 'a blank contract is no second contract',
      contracts: ['A', ' ', ''],
      legs: [],
    },
    {
      name: 'an order without an account takes the fill’s',
      contracts: ['A', 'B'],
      legs: [
        ['leg-fill-1', 'FILLACC', 'A'],
        ['leg-fill-2', 'FILLACC', 'B'],
      ],
    },
  ])('$name', ({ contracts, legs }) => {
    const selected = [
      { id: 'x', order: { contract_id: 'SPREAD', original_order_id: 'O1' } as Order },
    ]
    const fills = contracts.map(
      (contract, i) =>
        ({
          seq: i + 1,
          fill: {
            trader_account: 'FILLACC',
            original_order_id: 'O1',
            contract_id: contract,
            qty: 1,
          },
        }) as TradeFillWithSeq,
    )
    expect(
      orderRowsToLegRecapRecords(selected, fills).map((l) => [
        l.id,
        l.values.account,
        l.values.contract,
      ]),
    ).toEqual(legs)
  })
})

describe('recap aggregation', () => {
  it.each([
    {
      name: 'quantity-weighted price and sums',
      records: [
        rec('1', { contract: 'CU', qty: 2, price: 100 }),
        rec('2', { contract: 'CU', qty: 3, price: 110 }),
      ],
      groupBy: ['contract'],
      metrics: ['qty', 'price', 'commission'],
      expected: [{ contract: 'CU', qty: 5, price: 106, commission: null }],
    },
    {
      name: 'a plain mean without any positive weight',
      records: [rec('1', { qty: 0, price: 100 }), rec('2', { qty: null, price: 110 })],
      groupBy: [],
      metrics: ['price'],
      expected: [{ price: 105 }],
    },
    {
      name: 'an entry without price skipped, not read as 0',
      records: [rec('1', { qty: 2, price: null }), rec('2', { qty: 3, price: 110 })],
      groupBy: [],
      metrics: ['qty', 'price'],
      expected: [{ qty: 5, price: 110 }],
    },
    {
      name: 'average price weighted by the filled quantity',
      records: [rec('1', { filled: 1, avgPrice: 10 }), rec('2', { filled: 3, avgPrice: 20 })],
      groupBy: [],
      metrics: ['filled', 'avgPrice'],
      expected: [{ filled: 4, avgPrice: 17.5 }],
    },
    {
      name: 'an order without an average price skipped in the average, its fill still summed',
      records: [
        rec('1', { filled: 2, remaining: 1, avgPrice: null }),
        rec('2', { filled: 3, remaining: null, avgPrice: 110 }),
      ],
      groupBy: [],
      metrics: ['filled', 'remaining', 'avgPrice'],
      expected: [{ filled: 5, remaining: 1, avgPrice: 110 }],
    },
  ])('$name', ({ records, groupBy, metrics, expected }) => {
    const rows = recordsToRecapGridRows(records, groupBy, metrics, en)
    const shown = rows.map((row) =>
      Object.fromEntries([...groupBy, ...metrics].map((key) => [key, row[key]])),
    )
    expect(shown).toEqual(expected)
  })

  it('groups by the joined key in locale order, numbered in that order, children in input order', () => {
    const records = [
      rec('1', { account: 'B', contract: 'CU', qty: 1 }),
      rec('2', { account: 'ACC1', contract: 'CU', qty: 1 }),
      rec('3', { account: 'B', contract: 'CU', qty: 2 }),
    ]
    const rows = recordsToRecapGridRows(records, ['account', 'contract'], ['qty'], en)
    expect(rows.map((r) => r.id)).toEqual([
      '__recap-aggregate-0-ACC1\u001fCU',
      '__recap-aggregate-1-B\u001fCU',
    ])
    expect(rows[1]!.children.map((c) => c.id)).toEqual(['1', '3'])
    expect(rows[1]!.qty).toBe(3)
    expect(recordsToRecapGridRows([], ['account'], ['qty'])).toEqual([])
  })

  it('orders groups by the locale: pinyin order in Chinese', () => {
    const records = [rec('1', { account: '张' }), rec('2', { account: '李' })]
    const order = (locale: string) =>
      recordsToRecapGridRows(records, ['account'], [], new Intl.Collator(locale)).map(
        (r) => r.account,
      )
    expect(order('zh')).toEqual(['李', '张'])
  })

  it('offers the trades templates first to last', () => {
    expect(templatesForRecapSource('trades').map((t) => [t.key, t.groupBy, t.metrics])).toEqual([
      ['tradesByAccountContract', ['account', 'contract', 'side'], ['qty', 'price', 'commission']],
      ['tradesAveragePrice', ['contract', 'side'], ['qty', 'price', 'commission']],
    ])
  })
})

describe('recap copy', () => {
  it('writes the main table, then the legs after an empty line, with breaks inside as spaces', () => {
    const text = recapTsv(
      {
        headers: ['Contract', 'Qty'],
        keys: ['contract', 'qty'],
        rows: [
          { contract: 'a\tb', qty: 5 },
          { contract: 'c\r\nd', qty: null },
        ],
      },
      { title: 'Leg Aggregation', table: { headers: ['Qty'], keys: ['qty'], rows: [{ qty: 1 }] } },
    )
    expect(text).toBe('Contract\tQty\na b\t5\nc d\t\n\nLeg Aggregation\nQty\n1')
    expect(
      recapTsv(
        { headers: ['Qty'], keys: ['qty'], rows: [] },
        { title: 'L', table: { headers: [], keys: [], rows: [] } },
      ),
    ).toBe('Qty')
  })

  it('uses the clipboard, else the copy command over a hidden text area', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(window.navigator, 'clipboard', {
      value: { writeText },
      configurable: true,
    })
    await copyRecapText('x')
    expect(writeText).toHaveBeenCalledWith('x')
    Object.defineProperty(window.navigator, 'clipboard', { value: undefined, configurable: true })
    let copied = ''
    document.execCommand = vi.fn(() => {
      copied = document.querySelector('textarea')?.value ?? ''
      return true
    })
    await copyRecapText('y')
    expect(copied).toBe('y')
    expect(document.querySelector('textarea')).toBeNull()
  })
})
