import { describe, expect, it } from 'vitest'
import {
  ADAPTER_ORDER_CAPABILITIES,
  type NewOutrightOrder,
  type NewStrategyOrder,
  type StrategyContract,
} from '@/shared/events.generated'
import {
  importOrderRow,
  orderImportBatchId,
  orderImportRejectionSummary,
  ORDER_IMPORT_MAX_ROWS,
  OrderImportFileError,
  parseOrderImportCsv,
  readOrderImportFile,
  type OrderImportEnvironment,
  type OrderImportRejection,
} from './order-import'

const HEADER =
  'trader_account,contract,order_side,order_type,lots,remaining_lots,price1,price2,' +
  'time_in_force,open_close,hedge_flag,trader_accounts'

function leg(id: number) {
  return { leg_id: id, exchange_name: 'SHFE', contract_name: 'ag', contract_date: '202606' }
}
function strategy(name: string, maxVol: string): StrategyContract {
  return {
    contract_name: name,
    contract_date: '202703',
    price_formula: 'p1-p2',
    tick_size: 1,
    min_active_vol: 2.7,
    max_vol: maxVol,
    leg_contracts: [
      { ...leg(1), lots_multiplier: 1 },
      { ...leg(2), lots_multiplier: 2 },
    ] as never,
  }
}
const CONTRACTS = [strategy('SPREAD', '10'), strategy('NOVOL', '')]

// Accounts: A1 and A2 on a VKM connection, C1 on a CTP connection ready to trade and C2 on one
// whose day's statement waits for its acknowledgement, Q1 on CQG, D1 on two connections; X9 is
// no account of the window.
const SERVED: Record<string, string[]> = {
  A1: ['vkm1'],
  A2: ['vkm1'],
  B1: ['vkm2'],
  C1: ['ctp1'],
  C2: ['ctp2'],
  Q1: ['cqg1'],
  D1: ['vkm1', 'vkm2'],
}
const KINDS: Record<string, 'vkm' | 'ctp' | 'cqg'> = {
  vkm1: 'vkm',
  vkm2: 'vkm',
  ctp1: 'ctp',
  ctp2: 'ctp',
  cqg1: 'cqg',
}
// What the connections' catalogues list, by product; a product missing here is one whose list
// could not be read.
const LISTED: Record<string, string[]> = {
  'SHFE\\ag': ['202606'],
  'SHFE\\au': ['202606'],
  'SHFE\\zz': [],
  'SHFE\\rb': ['202610'],
  'SHFE\\ni': ['202606'],
  'LME\\CA': ['202703'],
}
// The ticks the catalogues give, by product; a product missing here is listed without one.
const TICKS: Record<string, number> = { 'SHFE\\ag': 1, 'SHFE\\au': 0.02, 'SHFE\\rb': 0.2 }
const env: OrderImportEnvironment = {
  accounts: Object.keys(SERVED),
  connectionsOf: (account) => SERVED[account] ?? [],
  capabilities: (connection) => ADAPTER_ORDER_CAPABILITIES[KINDS[connection]!],
  strategy: (key) =>
    CONTRACTS.find((c) => `STRATEGY\\${c.contract_name}\\${c.contract_date}` === key) ?? null,
  catalog: {
    contracts: [
      {
        id: 'CME\\ES\\202703',
        mappings: [
          {
            adapter_type: 'cqg',
            adapter_exchange_name: 'CME',
            product_name: 'ES',
            term: '202703',
            native_code: 'F.US.EPH27',
          },
        ],
      },
      { id: 'LME\\CA\\202703', mappings: [] },
    ],
    products: [
      { id: 'CME\\ES', kind: 'future', mappings: [] },
      { id: 'LME\\CA', kind: 'forward', mappings: [] },
    ],
  },
  products: [{ exchange_name: 'SHFE', product_name: 'au', option_type: 'call' as never }],
  readiness: (connection) =>
    ({ ctp1: 'trading_ready', ctp2: 'action_required' })[connection] ?? null,
  adapterType: (connection) => KINDS[connection] ?? null,
  contracts: (_connection, product) =>
    LISTED[product]?.map((date) => ({ contract_date: date, tick_size: TICKS[product] ?? null })) ??
    null,
}
const ids = { userName: 'alice', batchId: 'BATCH00001', now: Date.UTC(2026, 11, 30, 9, 0, 0) }

type Cells = Partial<Record<string, string>>
const COLUMNS = HEADER.split(',')

function csvLine(cells: Cells): string {
  return COLUMNS.map((c) => cells[c] ?? '').join(',')
}
function importOne(cells: Cells) {
  const [row] = parseOrderImportCsv(`${HEADER}\n${csvLine(cells)}\n`)
  return importOrderRow(row!, env, ids)
}

const AG = 'SHFE\\ag\\202606'
const RB = 'SHFE\\rb\\202610'
const NI = 'SHFE\\ni\\202606'
// A CTP row: account C1 on its connection's open.
const CTP: Cells = { trader_account: 'C1', open_close: 'open' }
// The CTP worker's refusal of a price, as the row carries it.
function priceRefusal(reason: string, price: string, tick: string) {
  return {
    reason: 'invalidRows' as const,
    refusal: expect.objectContaining({
      errorCode: 'CT0001',
      errorKey: `CT0001.invalidOrder.${reason}`,
      errorFields: [
        { key: 'price', value: price },
        { key: 'tick_size', value: tick },
      ],
    }) as never,
  }
}
const LIMIT: Cells = {
  trader_account: 'A1',
  contract: AG,
  order_side: 'buy',
  order_type: 'limit',
  lots: '3',
  price1: '5000',
}
const SPREAD: Cells = {
  trader_account: 'A1',
  contract: 'STRATEGY\\SPREAD\\202703',
  order_side: 'sell',
  order_type: 'limit',
  lots: '4',
  price1: '-1.5',
}

describe('the rows an order import sends', () => {
  it.each<[string, Cells, Partial<NewOutrightOrder>]>([
    [
      'a limit order: its price fixed, no second price, the connection first open/close',
      LIMIT,
      {
        trader_account: 'A1',
        exchange_name: 'SHFE',
        contract_name: 'ag',
        contract_date: '202606',
        order_type: 'limit',
        time_in_force: 'day',
        order_side: 'buy',
        lots: 3,
        price1: 5000,
        price2: null,
        open_close: 'auto',
        hedge_flag: 'speculate',
        client_order_id: 'alice|import|BATCH00001|2',
        is_fixed_price: true,
      },
    ],
    [
      'what is left of it, with its own flags and validity (words in any case)',
      {
        ...LIMIT,
        order_side: 'SELL',
        remaining_lots: '1',
        time_in_force: 'GTC',
        open_close: 'close_today',
        hedge_flag: 'hedge',
      },
      {
        order_side: 'sell',
        lots: 1,
        time_in_force: 'gtc',
        open_close: 'close_today',
        hedge_flag: 'hedge',
      },
    ],
    [
      'a market order: no price, not fixed',
      { ...LIMIT, order_type: 'market', price1: '' },
      { order_type: 'market', price1: 0, price2: null, is_fixed_price: false },
    ],
    [
      'a market order keeps no price it was given',
      { ...LIMIT, order_type: 'market', price1: '5001', price2: '7' },
      { price1: 0, price2: null, is_fixed_price: false },
    ],
    [
      'a stop limit: its stop and its limit price',
      { ...LIMIT, order_type: 'stop_limit', price1: '4990', price2: '4985' },
      { order_type: 'stop_limit', price1: 4990, price2: 4985, is_fixed_price: true },
    ],
    [
      'a stop order carries no second price',
      { ...LIMIT, order_type: 'stop', price2: '1' },
      { order_type: 'stop', price1: 5000, price2: null },
    ],
    [
      'a CTP day limit on its first open/close',
      { ...LIMIT, trader_account: 'C1' },
      { trader_account: 'C1', open_close: 'open', hedge_flag: 'speculate' },
    ],
    [
      'a CTP price a whole number of ticks of a fraction',
      { ...LIMIT, ...CTP, contract: RB, price1: '3100.4' },
      { contract_name: 'rb', price1: 3100.4 },
    ],
    [
      'a CTP price on a contract listed without a tick, for its worker to check',
      { ...LIMIT, ...CTP, contract: NI, price1: '0.5' },
      { contract_name: 'ni', price1: 0.5 },
    ],
    [
      'a price off the tick on VKM, whose broker decides',
      { ...LIMIT, price1: '5000.5' },
      { price1: 5000.5 },
    ],
    [
      'a price a spreadsheet export led by an apostrophe',
      { ...LIMIT, price1: "'-2.5" },
      { price1: -2.5 },
    ],
  ])('%s', (_name, cells, expected) => {
    const result = importOne(cells)
    expect(result).toMatchObject({ ok: true, order: { kind: 'outright' } })
    if (!result.ok) return
    // Only the action: the back end resolves the account's connection.
    expect(Object.keys(result.order.request)).toEqual(['action'])
    expect(result.order.request.action).toMatchObject({
      action_type: 'add',
      payload: {
        remarks: null,
        order_reference: null,
        c_book: null,
        c_strategy: null,
        twap: null,
        pov: null,
        ...expected,
      },
    })
  })

  it('names a catalogue contract by its selection, a plain key by none', () => {
    const es = importOne({ ...LIMIT, trader_account: 'Q1', contract: 'CME\\ES\\202703' })
    const ag = importOne({ ...LIMIT, trader_account: 'Q1' })
    expect(es.ok && es.order.kind === 'outright' && es.order.instrument).toEqual({
      kind: 'halvo',
      halvo_contract_id: 'CME\\ES\\202703',
    })
    expect(ag.ok && ag.order.kind === 'outright' && ag.order.instrument).toBeUndefined()
    expect(ag.ok && ag.order.connectionId).toBe('cqg1')
  })

  it.each<[string, Cells, Partial<NewStrategyOrder>]>([
    [
      'a strategy limit order: one account and flag per leg, the contract terms',
      SPREAD,
      {
        contract_name: 'SPREAD',
        contract_date: '202703',
        order_type: 'limit',
        order_side: 'sell',
        lots: 4,
        price1: -1.5,
        is_fixed_price: true,
        client_order_id: 'alice|import|BATCH00001|2',
        trader_accounts: ['A1', 'A1'],
        open_close: ['auto', 'auto'],
        hedge_flag: ['speculate', 'speculate'],
        lots_multiplier: [1, 2],
        min_active_vol: 2,
        max_vol: [10, 10],
        scheduled_time_utc: '2026-12-30T09:00:00.000Z',
      },
    ],
    [
      'its accounts per leg and what is left to send',
      { ...SPREAD, trader_accounts: 'A2; A1', remaining_lots: '2', open_close: 'open' },
      { trader_accounts: ['A2', 'A1'], lots: 2, open_close: ['open', 'open'] },
    ],
    [
      'any type but market goes as a limit order',
      { ...SPREAD, order_type: 'stop' },
      { order_type: 'limit', price1: -1.5 },
    ],
    [
      'a market strategy order carries no price',
      { ...SPREAD, order_type: 'market' },
      { order_type: 'market', price1: 0, is_fixed_price: false },
    ],
    [
      "the Chinese grid's strategy label for the exchange",
      { ...SPREAD, contract: '策略\\SPREAD\\202703' },
      { contract_name: 'SPREAD' },
    ],
  ])('%s', (_name, cells, expected) => {
    const [row] = parseOrderImportCsv(`${HEADER}\n${csvLine(cells)}\n`, {}, ['策略'])
    const result = importOrderRow(row!, env, ids)
    expect(result).toMatchObject({ ok: true, order: { kind: 'strategy' } })
    if (!result.ok) return
    expect(result.order.connectionId).toBe('vkm1')
    expect(Object.keys(result.order.request)).toEqual(['action'])
    expect(result.order.request.action).toMatchObject({ action_type: 'add', payload: expected })
  })
})

describe('the rows an order import rejects', () => {
  it.each<[string, Cells, Partial<OrderImportRejection>]>([
    [
      'no account',
      { ...LIMIT, trader_account: ' ' },
      { reason: 'invalidRows', column: 'trader_account' },
    ],
    ['no contract', { ...LIMIT, contract: '' }, { reason: 'invalidRows', column: 'contract' }],
    [
      'a side of no name',
      { ...LIMIT, order_side: 'long' },
      { reason: 'invalidRows', column: 'order_side' },
    ],
    [
      'an order type of no name',
      { ...LIMIT, order_type: 'iceberg' },
      { reason: 'invalidRows', column: 'order_type' },
    ],
    ['a fractional quantity', { ...LIMIT, lots: '1.5' }, { reason: 'invalidRows', column: 'lots' }],
    [
      'more left than ordered',
      { ...LIMIT, remaining_lots: '4' },
      { reason: 'invalidRows', column: 'remaining_lots' },
    ],
    [
      'a price that is no number',
      { ...LIMIT, price1: '0x10' },
      { reason: 'invalidRows', column: 'price1' },
    ],
    [
      'an unknown validity',
      { ...LIMIT, time_in_force: 'ioc' },
      { reason: 'invalidRows', column: 'time_in_force' },
    ],
    [
      'an unknown hedge flag',
      { ...LIMIT, hedge_flag: 'all' },
      { reason: 'invalidRows', column: 'hedge_flag' },
    ],
    [
      'a limit order without its price',
      { ...LIMIT, price1: '' },
      { reason: 'invalidRows', problem: 'price' },
    ],
    [
      'a stop limit with one price',
      { ...LIMIT, order_type: 'stop_limit', price2: '' },
      { reason: 'invalidRows', problem: 'price' },
    ],
    [
      'a quantity beyond a 32-bit count',
      { ...LIMIT, lots: '2147483648' },
      { reason: 'invalidRows', problem: 'lotsTooLarge' },
    ],
    [
      'a market order on CTP',
      { ...LIMIT, trader_account: 'C1', order_type: 'market' },
      { reason: 'invalidRows', problem: 'unsupported' },
    ],
    [
      'an open/close CTP does not take',
      { ...LIMIT, trader_account: 'C1', open_close: 'auto' },
      { reason: 'invalidRows', problem: 'unsupported' },
    ],
    ['an algorithm order', { ...LIMIT, order_type: 'twap' }, { reason: 'missingParentConfig' }],
    [
      'nothing left to send',
      { ...LIMIT, remaining_lots: '0' },
      { reason: 'noRemainingQuantity', fields: { orders: AG } },
    ],
    [
      'an account the window does not offer',
      { ...LIMIT, trader_account: 'X9' },
      { reason: 'unavailableAccount', fields: { accounts: 'X9' } },
    ],
    [
      'an account two connections serve',
      { ...LIMIT, trader_account: 'D1' },
      { reason: 'unavailableAccount', fields: { accounts: 'D1' } },
    ],
    [
      'an account whose connection is not ready to trade',
      { ...LIMIT, trader_account: 'C2', open_close: 'open' },
      {
        reason: 'unavailableAccount',
        problem: 'readiness',
        readiness: 'action_required',
        fields: { accounts: 'C2' },
      },
    ],
    [
      'a CTP price between two ticks',
      { ...LIMIT, ...CTP, price1: '7790.5' },
      priceRefusal('priceOffTick', '7790.5', '1'),
    ],
    [
      'a CTP price between two ticks of a fraction',
      { ...LIMIT, ...CTP, contract: RB, price1: '3100.5' },
      priceRefusal('priceOffTick', '3100.5', '0.2'),
    ],
    [
      'a CTP price of 0',
      { ...LIMIT, ...CTP, price1: '0' },
      priceRefusal('priceNotPositive', '0', '1'),
    ],
    [
      'a CTP price below 0, on the tick',
      { ...LIMIT, ...CTP, price1: '-3100' },
      priceRefusal('priceNotPositive', '-3100', '1'),
    ],
    [
      'a forward where the connection takes futures only',
      { ...LIMIT, trader_account: 'C1', open_close: 'open', contract: 'LME\\CA\\202703' },
      { reason: 'unavailableInstrument', fields: { contracts: 'LME\\CA\\202703' } },
    ],
    [
      'an option where the connection takes futures only',
      { ...LIMIT, trader_account: 'C1', open_close: 'open', contract: 'SHFE\\au\\202606' },
      { reason: 'unavailableInstrument' },
    ],
    [
      'a key that names no contract',
      { ...LIMIT, contract: 'SILVER' },
      { reason: 'unavailableInstrument', fields: { contracts: 'SILVER' } },
    ],
    [
      'a product the connection does not list',
      { ...LIMIT, trader_account: 'C1', open_close: 'open', contract: 'SHFE\\zz\\202606' },
      { reason: 'unavailableInstrument', fields: { contracts: 'SHFE\\zz\\202606' } },
    ],
    [
      'a date the connection does not list',
      { ...LIMIT, contract: 'SHFE\\ag\\202612' },
      { reason: 'unavailableInstrument', fields: { contracts: 'SHFE\\ag\\202612' } },
    ],
    [
      'a product whose list could not be read',
      { ...LIMIT, contract: 'SHFE\\cu\\202606' },
      { reason: 'unavailableInstrument' },
    ],
    [
      'a catalogue contract that maps to no contract of the connection',
      { ...LIMIT, contract: 'CME\\ES\\202703' },
      { reason: 'unavailableInstrument', fields: { contracts: 'CME\\ES\\202703' } },
    ],
    [
      'a contract with a NUL',
      { ...LIMIT, contract: 'SHFE\\ag\u0000\\202606' },
      { reason: 'invalidRows', column: 'contract' },
    ],
    [
      'a contract with U+0001',
      { ...LIMIT, contract: 'SHFE\\ag\\2026\u000106' },
      { reason: 'invalidRows', column: 'contract' },
    ],
    [
      'a contract written right to left with U+202E',
      { ...LIMIT, contract: '\u202eSHFE\\ag\\202606' },
      { reason: 'invalidRows', column: 'contract' },
    ],
    [
      'an account with a zero-width space',
      { ...LIMIT, trader_account: 'A\u200b1' },
      { reason: 'invalidRows', column: 'trader_account' },
    ],
    [
      'an apostrophe before a digit, which no export writes',
      { ...LIMIT, price1: "'7700" },
      { reason: 'invalidRows', column: 'price1' },
    ],
    ['a strategy on CQG', { ...SPREAD, trader_account: 'Q1' }, { reason: 'strategyImportVkmOnly' }],
    [
      'a strategy the cache does not hold',
      { ...SPREAD, contract: 'STRATEGY\\GONE\\202703' },
      { reason: 'unavailableStrategy', fields: { strategies: 'STRATEGY\\GONE\\202703' } },
    ],
    [
      'a strategy whose max vol cannot be read',
      { ...SPREAD, contract: 'STRATEGY\\NOVOL\\202703' },
      { reason: 'unavailableStrategy', message: 'Strategy max vol is required.' },
    ],
    [
      'leg accounts of two connections',
      { ...SPREAD, trader_accounts: 'A1;B1' },
      { reason: 'unavailableAccount', fields: { accounts: 'A1, B1' } },
    ],
    [
      'leg accounts not one per leg',
      { ...SPREAD, trader_accounts: 'A1;A2;A1' },
      { reason: 'invalidRows', column: 'trader_accounts' },
    ],
    [
      'a strategy limit order without its price',
      { ...SPREAD, price1: '' },
      { reason: 'invalidRows', problem: 'price' },
    ],
  ])('%s', (_name, cells, expected) => {
    expect(importOne(cells)).toMatchObject({ ok: false, rejection: expected })
  })

  it('names a value beyond the last column as one, with its place and the columns', () => {
    const [row] = parseOrderImportCsv(`${HEADER}\n${csvLine(LIMIT)},stray\n`)
    const result = importOrderRow(row!, env, ids)
    expect(result).toMatchObject({
      ok: false,
      rejection: { reason: 'invalidRows', surplus: { position: 13, columns: 12 } },
    })
    expect(result.ok || result.rejection.column).toBeUndefined()
  })

  it('gives the rejections of one reason as one notice, each name once', () => {
    const rejections = ['X9', 'D1', 'X9'].map((account) => {
      const result = importOne({ ...LIMIT, trader_account: account })
      return result.ok ? null : result.rejection
    })
    const missing = importOne({ ...LIMIT, order_type: 'pov' })
    const all = [...rejections, missing.ok ? null : missing.rejection].filter((r) => r !== null)
    expect(orderImportRejectionSummary(all)).toEqual([
      expect.objectContaining({
        errorKey: 'OI0001.unavailableAccount',
        errorFields: [
          { key: 'count', value: '3' },
          { key: 'accounts', value: 'X9, D1' },
        ],
      }),
      expect.objectContaining({ errorKey: 'OI0001.missingParentConfig' }),
    ])
  })

  it('counts as rows that could not be read only those, not the rows the ticket refuses', () => {
    const rejection = (text: string) => {
      const [row] = parseOrderImportCsv(`${HEADER}\n${text}\n`)
      const result = importOrderRow(row!, env, ids)
      return result.ok ? null : result.rejection
    }
    const unread = [
      rejection(csvLine({ ...LIMIT, lots: '1.5' })),
      rejection(`${csvLine(LIMIT)},stray`),
    ]
    const ticket = [rejection(csvLine({ ...LIMIT, price1: '' }))]
    expect(orderImportRejectionSummary([...unread, ...ticket].filter((r) => r !== null))).toEqual([
      expect.objectContaining({
        errorKey: 'OI0001.invalidRows',
        errorFields: [{ key: 'count', value: '2' }],
      }),
    ])
    expect(orderImportRejectionSummary(ticket.filter((r) => r !== null))).toEqual([])
  })

  it('names no account as unavailable whose connection is only not ready to trade yet', () => {
    const rejections = ['C2', 'X9', 'C2'].map((account) => {
      const result = importOne({ ...LIMIT, trader_account: account, open_close: 'open' })
      return result.ok ? null : result.rejection
    })
    // The account's rows keep their reason for the audit trail, with the readiness that holds them.
    expect(rejections.map((r) => [r?.reason, r?.readiness])).toEqual([
      ['unavailableAccount', 'action_required'],
      ['unavailableAccount', undefined],
      ['unavailableAccount', 'action_required'],
    ])
    expect(orderImportRejectionSummary(rejections.filter((r) => r !== null))).toEqual([
      expect.objectContaining({
        errorKey: 'OI0001.unavailableAccount',
        errorFields: [
          { key: 'count', value: '1' },
          { key: 'accounts', value: 'X9' },
        ],
      }),
    ])
  })
})

describe('an order import file', () => {
  function refusal(text: string) {
    try {
      parseOrderImportCsv(text, { Qty: 'lots' })
    } catch (failure) {
      if (failure instanceof OrderImportFileError) return failure.error
      throw failure
    }
    return null
  }

  it.each([
    ['no text at all', '', 'invalidFile', []],
    ['a header alone', `${HEADER}\n\n`, 'invalidFile', []],
    ['an unclosed quote', `${HEADER}\n"A1,x\n`, 'invalidFile', []],
    ['a column twice', `${HEADER},lots\n${csvLine(LIMIT)}\n`, 'invalidFile', []],
    ['a column and its alias', `${HEADER},qty\n${csvLine(LIMIT)}\n`, 'invalidFile', []],
    [
      'required columns missing',
      'trader_account,contract,price1\nA1,x,1\n',
      'missingColumns',
      [{ key: 'field', value: 'order_side, order_type, lots' }],
    ],
    [
      'one order too many',
      `${HEADER}\n${`${csvLine(LIMIT)}\n`.repeat(ORDER_IMPORT_MAX_ROWS + 1)}`,
      'batchTooLarge',
      [
        { key: 'count', value: String(ORDER_IMPORT_MAX_ROWS + 1) },
        { key: 'max', value: String(ORDER_IMPORT_MAX_ROWS) },
      ],
    ],
  ])('refuses %s', (_name, text, reason, fields) => {
    expect(refusal(text)).toEqual({
      errorCode: 'OI0001',
      errorMsg: `Order import failed: ${reason}`,
      errorAction: null,
      errorKey: `OI0001.${reason}`,
      errorFields: fields,
    })
  })

  // The grid shows and exports each value by its label in the window's language; a file of the
  // values themselves reads as well.
  it.each([
    ['the values', ['working', 'buy', 'limit', 'day'], ['filled', 'sell', 'limit', 'day']],
    ['English labels', ['Working', 'Buy', 'Limit', 'Day'], ['Filled', 'Sell', 'Limit', 'Day']],
    [
      'Chinese labels',
      ['挂单中', '买入', '限价', '当日有效'],
      ['全部成交', '卖出', '限价', '当日有效'],
    ],
  ])(
    'reads the Orders grid export of %s: its headers, a byte-order mark, CRLF, blank rows skipped',
    (_what, first, second) => {
      const [status1, side1, type1, tif1] = first
      const [status2, side2, type2, tif2] = second
      const text =
        '\uFEFF"Contract","Status","Side","Qty","Remaining","Price","Type","TIF","Account"\r\n' +
        `"${AG}","${status1}","${side1}","5","2","5000","${type1}","${tif1}","A1"\r\n` +
        '\r\n' +
        `"${AG}","${status2}","${side2}","1","0","5001","${type2}","${tif2}","A1"\r\n`
      const aliases = {
        Contract: 'contract',
        Side: 'order_side',
        Qty: 'lots',
        Remaining: 'remaining_lots',
        Price: 'price1',
        Type: 'order_type',
        TIF: 'time_in_force',
        Account: 'trader_account',
      } as const
      const rows = parseOrderImportCsv(text, aliases)
      expect(rows.map((r) => [r.rowNumber, r.remaining, r.unreadable])).toEqual([
        [2, 2, null],
        [4, 0, null],
      ])
      expect(rows.map((r) => [r.side, r.orderType, r.timeInForce])).toEqual([
        ['buy', 'limit', 'day'],
        ['sell', 'limit', 'day'],
      ])
      expect(rows.map((r) => importOrderRow(r, env, ids).ok)).toEqual([true, false])
    },
  )

  it.each([
    ['a file that is no CSV', new File([HEADER], 'orders.xlsx'), 'unsupportedFile'],
    [
      'a file over 1 MiB',
      new File([HEADER, '\n', 'x'.repeat(1024 * 1024)], 'ORDERS.CSV'),
      'fileTooLarge',
    ],
  ])('refuses %s before reading it', async (_name, file, reason) => {
    await expect(readOrderImportFile(file)).rejects.toMatchObject({ reason })
  })

  it('reads a picked file', async () => {
    const rows = await readOrderImportFile(new File([`${HEADER}\n${csvLine(LIMIT)}\n`], 'a.csv'))
    expect(rows).toHaveLength(1)
  })

  it('gives every batch ten letters or digits of its own', () => {
    const batches = new Set(Array.from({ length: 50 }, orderImportBatchId))
    expect(batches.size).toBe(50)
    for (const id of batches) expect(id).toMatch(/^[A-Za-z0-9]{10}$/)
  })
})
