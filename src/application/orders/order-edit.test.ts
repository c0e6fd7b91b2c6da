import { describe, expect, it } from 'vitest'

import {
  ADAPTER_ORDER_CAPABILITIES,
  UNAVAILABLE_ORDER_CAPABILITIES,
  type Order,
} from '@/shared/events.generated'
import {
  orderControlRequest,
  orderEditRequest,
  orderEditTerms,
  strategyControlsOffered,
} from './order-edit'

const { vkm, cqg, ctp, tt } = ADAPTER_ORDER_CAPABILITIES

// A CTP order as the stand-in reports it: a fixed-price day limit with its native id and flags.
const dayLimit: Order = {
  connection_id: 'ctp1',
  trader_account: '100001',
  contract_id: 'SHFE\\ag\\202606',
  client_order_id: 'trader|1',
  order_id: 'N1',
  order_type: 'limit',
  time_in_force: 'day',
  is_fixed_price: true,
  status: 'working',
  original_order_id: 'N1',
  canonical_open_close: 'open',
  canonical_hedge_flag: 'speculate',
  price1: '7700',
  lots: 2,
}
const spread: Order = {
  connection_id: 'vkm1',
  trader_account: 'A1|A2',
  contract_id: 'STRATEGY\\AGSPR\\202606',
  client_order_id: 'trader|2',
  order_id: 'S-1',
  order_type: 'limit',
  time_in_force: 'day',
  status: 'working',
  price1: '-12.5',
  lots: 3,
}

// Each case's edit as "strategy/outright, fields offered, and whether it makes a new order".
function shown(terms: ReturnType<typeof orderEditTerms>): string | null {
  if (terms === null) return null
  const fields = ['price', terms.secondPrice && 'limit', terms.quantity && 'lots'].filter(Boolean)
  return `${terms.strategy ? 'strategy' : 'outright'} ${fields.join('+')}${
    terms.createsNewOrder ? ' new order' : ''
  }`
}

describe('the edit an order row offers', () => {
  it.each([
    ['a VKM working limit', vkm, dayLimit, 'outright price+lots'],
    [
      'a CQG stop limit',
      cqg,
      { ...dayLimit, order_type: 'stop_limit' },
      'outright price+limit+lots',
    ],
    ['a working order without a row', null, { ...dayLimit, status: 'sent' }, 'outright price+lots'],
    ['a CTP day limit, by cancel and resubmit', ctp, dayLimit, 'outright price new order'],
    [
      'a CTP one part filled with lots left',
      ctp,
      { ...dayLimit, status: 'part_filled', remaining_qty: 1 },
      'outright price new order',
    ],
    ['a CTP working stop', ctp, { ...dayLimit, order_type: 'stop' }, null],
    ['a CTP one with open/close auto', ctp, { ...dayLimit, canonical_open_close: 'auto' }, null],
    ['a CTP one without its native id', ctp, { ...dayLimit, original_order_id: null }, null],
    ['a CTP gtc limit', ctp, { ...dayLimit, time_in_force: 'gtc' }, null],
    ['a TT order', tt, dayLimit, null],
    ['an order on an unknown connection', UNAVAILABLE_ORDER_CAPABILITIES, dayLimit, null],
    ['a filled VKM order', vkm, { ...dayLimit, status: 'filled' }, null],
    ['a cancel on its way', vkm, { ...dayLimit, status: 'cancel_pending' }, null],
    ['a resting market order', vkm, { ...dayLimit, order_type: 'market' }, null],
    ['a TWAP order', vkm, { ...dayLimit, order_type: 'twap' }, null],
    ['an order without a client order id', vkm, { ...dayLimit, client_order_id: ' ' }, null],
    ['a VKM strategy order', vkm, spread, 'strategy price+lots'],
    ['a paused VKM strategy order', vkm, { ...spread, status: 'paused' }, 'strategy price+lots'],
    ['a strategy order without its order id', vkm, { ...spread, order_id: '' }, null],
    ['a strategy order where none are offered', cqg, spread, null],
  ] as const)('%s', (_what, row, order, edit) => {
    expect(shown(orderEditTerms(row, order as Order))).toBe(edit)
  })

  it('starts from the order own price and quantity', () => {
    expect(orderEditTerms(cqg, { ...dayLimit, order_type: 'stop_limit', price2: '7690' })).toEqual(
      expect.objectContaining({ price1: 7700, price2: 7690, lots: 2 }),
    )
  })
})

describe('the amend request of an edit', () => {
  it('sends the new price, and only what else the user changed', () => {
    const terms = orderEditTerms(cqg, { ...dayLimit, order_type: 'stop_limit', price2: '7690' })!
    const stopLimit = { ...dayLimit, order_type: 'stop_limit' as const }
    expect(orderEditRequest(stopLimit, terms, { price1: 7710, price2: 7690, lots: 2 })).toEqual({
      scope: 'outright',
      request: {
        connection_id: 'ctp1',
        routing_account: '100001',
        action: {
          action_type: 'amend',
          payload: {
            client_order_id: 'trader|1',
            trader_account: '100001',
            lots: null,
            price1: 7710,
            price2: null,
            remarks: null,
            order_reference: null,
            c_book: null,
            c_strategy: null,
          },
        },
      },
    })
    const moved = orderEditRequest(stopLimit, terms, { price1: 7710, price2: 7700, lots: 5 })
    expect(moved?.request.action.payload).toMatchObject({ price2: 7700, lots: 5 })
    expect(orderEditRequest(stopLimit, terms, { price1: null })).toBeNull()
  })

  it('leaves the quantity to the replacement where the amendment makes a new order', () => {
    const terms = orderEditTerms(ctp, dayLimit)!
    const request = orderEditRequest(dayLimit, terms, { price1: 7701, lots: 9 })
    expect(request?.request.action.payload).toMatchObject({ price1: 7701, lots: null })
  })

  it('amends a strategy order by its order id', () => {
    const terms = orderEditTerms(vkm, spread)!
    expect(orderEditRequest(spread, terms, { price1: -10, lots: 4 })).toEqual({
      scope: 'strategy',
      request: {
        connection_id: 'vkm1',
        routing_account: 'A1|A2',
        action: {
          action_type: 'amend',
          payload: {
            order_id: 'S-1',
            lots: 4,
            price1: -10,
            price2: null,
            remarks: null,
            c_book: null,
            c_strategy: null,
          },
        },
      },
    })
  })
})

describe('the controls of a strategy order', () => {
  it.each([
    ['a working one', vkm, spread, ['pause', 'cancel']],
    [
      'a part filled one',
      null,
      { ...spread, status: 'part_filled', remaining_qty: 1 },
      ['pause', 'cancel'],
    ],
    ['a paused one', vkm, { ...spread, status: 'paused' }, ['resume', 'cancel']],
    ['one not yet working', vkm, { ...spread, status: 'submitted' }, ['cancel']],
    ['a cancelled one', vkm, { ...spread, status: 'cancelled' }, []],
    ['one without an order id', vkm, { ...spread, order_id: ' ' }, []],
    ['one where strategy orders are withdrawn', cqg, spread, []],
    ['an outright order', vkm, dayLimit, []],
  ] as const)('%s', (_what, row, order, controls) => {
    expect(strategyControlsOffered(row, order as Order)).toEqual(controls)
  })

  it('sends only a control the row offers', () => {
    expect(orderControlRequest(vkm, spread, 'pause')).toEqual({
      connection_id: 'vkm1',
      routing_account: 'A1|A2',
      action: { action_type: 'control', payload: { action: 'pause', order_id: 'S-1' } },
    })
    expect(orderControlRequest(vkm, spread, 'resume')).toBeNull()
  })
})
