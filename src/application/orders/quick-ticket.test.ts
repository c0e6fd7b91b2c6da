import { describe, expect, it } from 'vitest'
import { ADAPTER_ORDER_CAPABILITIES, type StrategyContract } from '@/shared/events.generated'
import { instrumentContractMembers } from './contract-selection'
import {
  buildQuickTicketOrder,
  buildQuickTicketStrategyOrder,
  defaultQuickTicketPovFields,
  defaultQuickTicketTwapFields,
  quickTicketStrategyProblem,
  type StrategyTicketLegs,
  quickTicketHedgeFlagChoices,
  quickTicketOpenCloseChoices,
  quickTicketOrderSendable,
  quickTicketProblem,
  quickTicketTimeInForceChoices,
  QUICK_TICKET_HEDGE_FLAGS,
  QUICK_TICKET_OPEN_CLOSE,
  QUICK_TICKET_TIME_IN_FORCE,
  type QuickTicketForm,
  type QuickTicketTwapFields,
} from './quick-ticket'

const ES = '["adapter","cqg","CME","ES","202503","EPH5"]'

function ticket(change: Partial<QuickTicketForm> = {}): QuickTicketForm {
  return {
    account: 'A1',
    connectionId: 'c2',
    routerMissing: false,
    readiness: null,
    instrumentKey: ES,
    side: 'buy',
    lots: 2,
    orderType: 'limit',
    timeInForce: 'day',
    openClose: 'auto',
    hedgeFlag: 'speculate',
    price: 5000.25,
    stopPrice: null,
    limitPrice: null,
    ...change,
  }
}

describe('the quick ticket', () => {
  const cqg = ADAPTER_ORDER_CAPABILITIES.cqg
  const ctp = ADAPTER_ORDER_CAPABILITIES.ctp
  const vkm = ADAPTER_ORDER_CAPABILITIES.vkm
  it.each([
    ['a complete limit order', ticket(), cqg, null],
    ['no account', ticket({ account: '  ' }), cqg, 'account'],
    ['a router pick missing', ticket({ routerMissing: true, connectionId: '' }), cqg, 'router'],
    [
      'a statement still to acknowledge',
      ticket({ openClose: 'open', readiness: 'action_required' }),
      ctp,
      'readiness',
    ],
    [
      'an account still loading',
      ticket({ openClose: 'open', readiness: 'loading' }),
      ctp,
      'readiness',
    ],
    ['an account ready', ticket({ openClose: 'open', readiness: 'trading_ready' }), ctp, null],
    ['no instrument', ticket({ instrumentKey: null }), cqg, 'instrument'],
    ['no quantity', ticket({ lots: null }), cqg, 'lots'],
    ['a fractional quantity', ticket({ lots: 1.5 }), cqg, 'lots'],
    ['a quantity above the most an order carries', ticket({ lots: 2 ** 31 }), cqg, 'lotsTooLarge'],
    [
      'twenty nines as the quantity',
      ticket({ lots: Number('99999999999999999999') }),
      cqg,
      'lotsTooLarge',
    ],
    ['the most an order carries', ticket({ lots: 2 ** 31 - 1 }), cqg, null],
    ['a limit without price', ticket({ price: null }), cqg, 'price'],
    ['a market order without price', ticket({ orderType: 'market', price: null }), cqg, null],
    [
      'a stop limit with one price',
      ticket({ orderType: 'stop_limit', stopPrice: 1 }),
      cqg,
      'price',
    ],
    [
      'a market order on a limit-only connection',
      ticket({ orderType: 'market' }),
      ctp,
      'unsupported',
    ],
    ['an algorithm where none are taken', ticket({ orderType: 'twap' }), ctp, 'unsupported'],
    ['an open/close the connection lacks', ticket({ openClose: 'auto' }), ctp, 'unsupported'],
    ['a CTP open at a price', ticket({ openClose: 'open' }), ctp, null],
    [
      'a hedge flag the connection lacks',
      ticket({ openClose: 'open', hedgeFlag: 'hedge' }),
      ctp,
      'unsupported',
    ],
    [
      'a trailing stop without its price',
      ticket({ orderType: 'trailing_stop', price: null }),
      cqg,
      'price',
    ],
    ['a trailing stop on CQG', ticket({ orderType: 'trailing_stop', price: 4 }), cqg, null],
    [
      'a trailing stop on CTP',
      ticket({ orderType: 'trailing_stop', openClose: 'open' }),
      ctp,
      'unsupported',
    ],
    ['a TWAP where algorithms are taken', ticket({ orderType: 'twap', price: null }), vkm, null],
    ['a TWAP where they are not', ticket({ orderType: 'twap', price: null }), cqg, 'unsupported'],
    [
      'a TWAP with a field cleared',
      ticket({
        orderType: 'twap',
        twap: { ...defaultQuickTicketTwapFields(), slice_time_seconds: null },
      }),
      vkm,
      'algorithm',
    ],
    [
      'a TWAP with a fraction where a count goes',
      ticket({ orderType: 'twap', twap: { ...defaultQuickTicketTwapFields(), fak_offset: 1.5 } }),
      vkm,
      'algorithm',
    ],
    [
      'a POV without its duration',
      ticket({
        orderType: 'pov',
        pov: { ...defaultQuickTicketPovFields(), durationMinutes: null },
      }),
      vkm,
      'algorithm',
    ],
    [
      'a POV whose fields are filled',
      ticket({ orderType: 'pov', pov: defaultQuickTicketPovFields() }),
      vkm,
      null,
    ],
    [
      'a strategy contract as an outright order',
      ticket({ instrumentKey: 'STRATEGY\\AGSPR\\202606' }),
      vkm,
      'strategyInstrument',
    ],
  ] as const)('%s', (_what, form, row, problem) => {
    expect(quickTicketProblem(form, row)).toBe(problem)
  })

  it.each([
    [
      'a strategy contract where none are taken',
      'STRATEGY\\AGSPR\\202606',
      cqg,
      'unknown',
      'strategyOrders',
    ],
    ['an option on a futures-only connection', 'SHFE\\au_o\\202606', ctp, 'option', 'futuresOnly'],
    ['a future there', 'SHFE\\ag\\202606', ctp, 'future', null],
    ['an instrument of unknown kind there', 'SHFE\\ag\\202606', ctp, 'unknown', null],
    ['an option where any instrument is taken', 'SHFE\\au_o\\202606', cqg, 'option', null],
  ] as const)('refuses by the instrument: %s', (_what, key, row, asset, problem) => {
    expect(quickTicketProblem(ticket({ instrumentKey: key, openClose: 'open' }), row, asset)).toBe(
      problem,
    )
  })

  it('offers the flags the connection takes, auto first where it does', () => {
    expect(quickTicketOpenCloseChoices(cqg)[0]).toBe('auto')
    expect(quickTicketOpenCloseChoices(ctp)).toEqual(['open', 'close', 'close_today'])
    expect(quickTicketHedgeFlagChoices(ctp)).toEqual(['speculate'])
    expect(quickTicketHedgeFlagChoices(vkm)).toEqual(['speculate', 'hedge', 'arbitrage'])
    expect(quickTicketHedgeFlagChoices(null)).toEqual(['speculate', 'hedge', 'arbitrage'])
    expect(quickTicketTimeInForceChoices(ctp)).toEqual(['day'])
  })

  it('takes every choice it lists where no connection restricts the order', () => {
    expect(quickTicketTimeInForceChoices(null)).toEqual([...QUICK_TICKET_TIME_IN_FORCE])
    expect(quickTicketOpenCloseChoices(null)).toEqual([...QUICK_TICKET_OPEN_CLOSE])
    expect(quickTicketHedgeFlagChoices(null)).toEqual([...QUICK_TICKET_HEDGE_FLAGS])
    expect(QUICK_TICKET_OPEN_CLOSE).toEqual([
      'auto',
      'open',
      'close',
      'close_today',
      'open_close',
      'close_open',
    ])
  })

  // The broker's algorithm engine refuses these after Confirm; the ticket says why before it.
  const twap = (lots: number, fields: Partial<QuickTicketTwapFields>) =>
    ticket({ orderType: 'twap', lots, twap: { ...defaultQuickTicketTwapFields(), ...fields } })
  const times = (total: number, slice: number) => ({
    total_time_seconds: total,
    slice_time_seconds: slice,
  })
  const pov = (participationPercent: number) =>
    ticket({ orderType: 'pov', pov: { ...defaultQuickTicketPovFields(), participationPercent } })
  it.each([
    ['one lot in one slice', twap(1, times(30, 30)), null],
    ['one lot in two slices', twap(1, times(60, 30)), 'twapOneLot'],
    ['one lot in the default fifteen slices', twap(1, {}), 'twapOneLot'],
    ['ten lots in two slices', twap(10, times(60, 30)), null],
    ['ten lots in 1.5 slices', twap(10, times(60, 40)), 'twapSlices'],
    ['ten lots in one slice', twap(10, times(30, 30)), 'twapSlices'],
    ['ten lots in 2.25 slices', twap(10, times(90, 40)), 'twapSliceMultiple'],
    ['three slices of 2.5 s', twap(10, times(7.5, 2.5)), null],
    ['a size variation of 99.9 %', twap(10, { order_size_variation_percent: 99.9 }), null],
    [
      'a size variation of 100 %',
      twap(10, { order_size_variation_percent: 100 }),
      'twapSizeVariation',
    ],
    ['the FAK algorithm with no retry', twap(10, { algo_type: 1, fak_retry_time: 0 }), 'twapFak'],
    [
      'the FAK algorithm with no reject limit',
      twap(10, { algo_type: 1, soft_reject_limit: 0 }),
      'twapFak',
    ],
    [
      'the FAK algorithm with no reject wait',
      twap(10, { algo_type: 1, reject_wait_time_seconds: 0 }),
      'twapFak',
    ],
    ['another algorithm with no retry', twap(10, { algo_type: 0, fak_retry_time: 0 }), null],
    ['a POV at the default 10 %', pov(10), null],
    ['a POV at 0.001 %', pov(0.001), null],
    ['a POV at 100 %', pov(100), null],
    ['a POV at 0 %', pov(0), 'povParticipation'],
  ] as const)(
    'refuses before Confirm what the algorithm engine would: %s',
    (_what, form, problem) => {
      expect(quickTicketProblem(form, vkm)).toBe(problem)
    },
  )

  const now = Date.UTC(2026, 5, 1, 9, 0, 0)
  it.each<[string, Partial<QuickTicketForm>, Record<string, unknown>]>([
    ['market', { orderType: 'market' }, { price1: 0, price2: null, is_fixed_price: false }],
    ['limit', {}, { price1: 5000.25, price2: null, is_fixed_price: true }],
    [
      'stop',
      { orderType: 'stop', price: 4990 },
      { price1: 4990, price2: null, is_fixed_price: true },
    ],
    [
      'stop_limit',
      { orderType: 'stop_limit', stopPrice: 4990, limitPrice: 4985 },
      { price1: 4990, price2: 4985, is_fixed_price: true },
    ],
    [
      'trailing_stop',
      { orderType: 'trailing_stop', price: 5 },
      { price1: 5, price2: null, is_fixed_price: true },
    ],
    ['twap', { orderType: 'twap' }, { price1: 0, price2: null, is_fixed_price: false }],
    ['pov', { orderType: 'pov' }, { price1: 0, price2: null, is_fixed_price: false }],
    [
      'a close today hedge order',
      { openClose: 'close_today', hedgeFlag: 'hedge', side: 'sell' },
      { open_close: 'close_today', hedge_flag: 'hedge', order_side: 'sell' },
    ],
    ['an empty quantity', { lots: null }, { lots: 0 }],
  ])('builds a %s order as the ticket holds it', (orderType, change, members) => {
    const { request } = buildQuickTicketOrder(ticket(change), {
      userName: 'bo',
      now,
      catalog: null,
    })
    const order = request.action.payload as Record<string, unknown>
    expect(order).toMatchObject({
      order_type: change.orderType ?? 'limit',
      time_in_force: 'day',
      ...members,
    })
    expect(order).toHaveProperty('price2')
    // The algorithms' parameters go only with their own type, a TWAP's reference its id.
    expect('twap' in order).toBe(orderType === 'twap')
    expect('pov' in order).toBe(orderType === 'pov')
    expect(order.order_reference).toBe(orderType === 'twap' ? order.client_order_id : undefined)
    if (orderType === 'pov')
      expect(order.pov).toMatchObject({ end_time_utc: '2026-06-01T10:00:00Z' })
  })

  it('sends the algorithm parameters its fields hold', () => {
    const twap = buildQuickTicketOrder(
      ticket({
        orderType: 'twap',
        twap: {
          ...defaultQuickTicketTwapFields(),
          total_time_seconds: 600,
          algo_type: 1,
          fak_fill: false,
          startTime: new Date(Date.UTC(2026, 5, 1, 9, 30, 0, 750)),
        },
      }),
      { userName: 'bo', now, catalog: null },
    ).request.action.payload as Record<string, unknown>
    expect(twap.twap).toEqual({
      start_time_utc: '2026-06-01T09:30:00Z',
      total_time_seconds: 600,
      slice_time_seconds: 120,
      order_size_variation_percent: 30,
      fak_fill: false,
      initial_offset: 1,
      slice_time_variation_percent: 10,
      algo_type: 1,
      fak_retry_time: 1,
      last_slice_retry_time: 0,
      fak_offset: 1,
      soft_reject_limit: 1,
      reject_wait_time_seconds: 5,
      time_extension_percent: 30,
    })
    const pov = buildQuickTicketOrder(
      ticket({
        orderType: 'pov',
        pov: {
          participationPercent: 25,
          checkIntervalSeconds: 30,
          durationMinutes: 15,
          primaryOrderStyle: 1,
        },
      }),
      { userName: 'bo', now, catalog: null },
    ).request.action.payload as Record<string, unknown>
    // The share goes as a fraction, the end the duration after the order was built.
    expect(pov.pov).toEqual({
      participation_rate: 0.25,
      check_interval_seconds: 30,
      end_time_utc: '2026-06-01T09:15:00Z',
      primary_order_style: 1,
    })
  })

  it('sends no connection when the account has none', () => {
    const { request } = buildQuickTicketOrder(ticket({ connectionId: '' }), {
      userName: 'bo',
      now,
      catalog: null,
    })
    expect(request.connection_id).toBeNull()
    expect(request.routing_account).toBe('A1')
  })

  it('sends a POV order only while its end lies ahead at the confirmation', () => {
    const pov = buildQuickTicketOrder(ticket({ orderType: 'pov' }), {
      userName: 'bo',
      now,
      catalog: null,
    })
    expect(quickTicketOrderSendable(pov, now + 59 * 60_000)).toBe(true)
    expect(quickTicketOrderSendable(pov, now + 60 * 60_000)).toBe(false)
    const limit = buildQuickTicketOrder(ticket(), { userName: 'bo', now, catalog: null })
    expect(quickTicketOrderSendable(limit, now + 24 * 3600_000)).toBe(true)
  })

  it('sends the router and the account with the instrument the panel showed', () => {
    const { request, instrument } = buildQuickTicketOrder(ticket(), {
      userName: 'alice',
      now: 1_700_000_000_000,
      catalog: null,
    })
    expect(request.connection_id).toBe('c2')
    expect(request.routing_account).toBe('A1')
    expect(request.action.action_type).toBe('add')
    const order = request.action.payload as Extract<
      typeof request.action,
      { action_type: 'add' }
    >['payload']
    expect(order).toMatchObject({
      trader_account: 'A1',
      exchange_name: 'CME',
      contract_name: 'ES',
      contract_date: '202503',
      price1: 5000.25,
      is_fixed_price: true,
      lots: 2,
    })
    expect(order.client_order_id.startsWith('alice|')).toBe(true)
    expect(order).not.toHaveProperty('twap')
    expect(instrument).toEqual({
      kind: 'native',
      source: {
        adapter_type: 'cqg',
        adapter_exchange_name: 'CME',
        product_name: 'ES',
        term: '202503',
        native_code: 'EPH5',
      },
    })
  })

  it('carries the TWAP parameters and reference only on a TWAP order', () => {
    const { request } = buildQuickTicketOrder(ticket({ orderType: 'twap', price: null }), {
      userName: 'alice',
      now: 1_700_000_000_000,
      catalog: null,
    })
    const order = request.action.payload as {
      twap?: unknown
      order_reference?: string
      client_order_id: string
    }
    expect(order.twap).toBeDefined()
    expect(order.order_reference).toBe(order.client_order_id)
  })

  it.each([
    [ES, ['CME', 'ES', '202503']],
    ['["halvo","CME\\\\ES\\\\2025H"]', ['CME', 'ES', '2025H']],
    ['CME\\ES\\2025H', ['CME', 'ES', '2025H']],
    ['plain', ['', 'plain', '']],
  ])('reads the contract members of %s', (key, [exchange, name, date]) => {
    expect(instrumentContractMembers(key)).toEqual({
      exchange_name: exchange,
      contract_name: name,
      contract_date: date,
    })
  })
})

describe('the quick ticket in its strategy mode', () => {
  const { vkm, cqg } = ADAPTER_ORDER_CAPABILITIES
  const leg = { exchange_name: 'SHFE', contract_name: 'ag', lots_multiplier: 1 }
  const spread = {
    contract_name: 'AGSPR',
    contract_date: '202606',
    min_active_vol: 1,
    max_vol: '5',
    leg_contracts: [
      { ...leg, contract_date: '202606' },
      { ...leg, contract_date: '202612', lots_multiplier: 2 },
    ],
  } as unknown as StrategyContract
  const legs: StrategyTicketLegs = { accounts: ['', ''], openClose: ['', ''], hedgeFlags: ['', ''] }
  const form = ticket({ instrumentKey: null, price: -3 })

  it.each<
    [
      string,
      QuickTicketForm,
      typeof vkm | null,
      StrategyContract | null,
      StrategyTicketLegs,
      unknown,
    ]
  >([
    ['a complete spread order', form, vkm, spread, legs, null],
    ['a connection without strategy orders', form, cqg, spread, legs, 'unsupported'],
    ['no contract chosen', form, vkm, null, legs, 'strategy'],
    ['no quantity', { ...form, lots: null }, vkm, spread, legs, 'lots'],
    ['a limit without price', { ...form, price: null }, vkm, spread, legs, 'price'],
    ['an algorithm type', { ...form, orderType: 'twap' }, vkm, spread, legs, 'unsupported'],
    [
      'a leg flag the connection lacks',
      form,
      vkm,
      spread,
      { ...legs, hedgeFlags: ['', 'all'] },
      'unsupported',
    ],
    [
      'a contract whose max vol cannot be read',
      form,
      vkm,
      { ...spread, max_vol: '1 2 3' },
      legs,
      { maxVol: 'Strategy max vol must provide 1 value or 2 values.' },
    ],
  ])('%s', (_what, ticketForm, row, contract, legChoices, problem) => {
    expect(quickTicketStrategyProblem(ticketForm, row, contract, legChoices)).toEqual(problem)
  })

  it('sends one account and flag per leg, a blank leg taking the ticket own', () => {
    const built = buildQuickTicketStrategyOrder(
      { ...form, openClose: 'open', hedgeFlag: 'hedge' },
      spread,
      { accounts: ['', ' B2 '], openClose: ['close', ''], hedgeFlags: ['', ''] },
      { userName: 'bo', now: 1_800_000_000_000 },
    )
    expect(built.ok && built.request).toMatchObject({
      connection_id: 'c2',
      action: {
        action_type: 'add',
        payload: {
          contract_name: 'AGSPR',
          trader_accounts: ['A1', 'B2'],
          open_close: ['close', 'open'],
          hedge_flag: ['hedge', 'hedge'],
          lots_multiplier: [1, 2],
          max_vol: [5, 5],
          price1: -3,
        },
      },
    })
  })
})
