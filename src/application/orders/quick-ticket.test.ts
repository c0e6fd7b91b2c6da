import { describe, expect, it } from 'vitest'
import { ADAPTER_ORDER_CAPABILITIES } from '@/shared/events.generated'
import {
  buildQuickTicketOrder,
  instrumentContractMembers,
  quickTicketOpenCloseChoices,
  quickTicketProblem,
  type QuickTicketForm,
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
    ['a TWAP where algorithms are taken', ticket({ orderType: 'twap', price: null }), vkm, null],
    ['a TWAP where they are not', ticket({ orderType: 'twap', price: null }), cqg, 'unsupported'],
  ] as const)('%s', (_what, form, row, problem) => {
    expect(quickTicketProblem(form, row)).toBe(problem)
  })

  it('offers auto first where the connection takes it', () => {
    expect(quickTicketOpenCloseChoices(cqg)[0]).toBe('auto')
    expect(quickTicketOpenCloseChoices(ctp)).toEqual(['open', 'close', 'close_today'])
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
