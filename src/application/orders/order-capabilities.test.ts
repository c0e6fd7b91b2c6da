import { describe, expect, it } from 'vitest'

import {
  ADAPTER_ORDER_CAPABILITIES,
  UNAVAILABLE_ORDER_CAPABILITIES,
  type Order,
} from '@/shared/events.generated'

import {
  canCancelOrder,
  canEditOrder,
  isOrderInputSupported,
  resolveOrderCapabilities,
  type OutrightOrderTerms,
} from './order-capabilities'

const config = {
  adapter_instances: [
    { connection_id: 'ctp-1', adapter_type: 'ctp' },
    { connection_id: 'vkm-1', adapter_type: 'vkm' },
    { connection_id: 'cqg-1', adapter_type: 'cqg' },
    { connection_id: 'tt-1', adapter_type: 'tt' },
    { connection_id: 'odd-1', adapter_type: 'other' },
  ],
}
const ctp = ADAPTER_ORDER_CAPABILITIES.ctp
const dayLimit: OutrightOrderTerms = {
  orderType: 'limit',
  timeInForce: 'day',
  openClose: 'close_today',
  hedgeFlag: 'speculate',
  isFixedPrice: true,
}
const workingLimit: Order = {
  contract_id: 'SHFE\\ag\\202501',
  order_type: 'limit',
  time_in_force: 'day',
  is_fixed_price: true,
  status: 'working',
  original_order_id: 'N1',
  canonical_open_close: 'open',
  canonical_hedge_flag: 'speculate',
}

describe('resolveOrderCapabilities', () => {
  it('restricts nothing without a connection and everything for an unknown one', () => {
    expect(resolveOrderCapabilities(config, null)).toBeNull()
    expect(resolveOrderCapabilities(config, undefined)).toBeNull()
    expect(resolveOrderCapabilities(config, 'missing')).toBe(UNAVAILABLE_ORDER_CAPABILITIES)
    expect(resolveOrderCapabilities(null, 'ctp-1')).toBe(UNAVAILABLE_ORDER_CAPABILITIES)
    expect(resolveOrderCapabilities(config, 'odd-1')).toBe(UNAVAILABLE_ORDER_CAPABILITIES)
    expect(resolveOrderCapabilities(config, 'ctp-1')).toBe(ctp)
  })

  it('offers a TT connection nothing: its row is the unavailable one', () => {
    expect(resolveOrderCapabilities(config, 'tt-1')).toEqual(UNAVAILABLE_ORDER_CAPABILITIES)
  })
})

describe('isOrderInputSupported', () => {
  it.each([
    ['a CTP day limit order with a fixed price', ctp, dayLimit, true],
    ['the same with validity gtc', ctp, { ...dayLimit, timeInForce: 'gtc' }, false],
    ['the same with hedge flag hedge', ctp, { ...dayLimit, hedgeFlag: 'hedge' }, false],
    ['the same without a fixed price', ctp, { ...dayLimit, isFixedPrice: false }, false],
    ['a CTP stop order', ctp, { ...dayLimit, orderType: 'stop' }, false],
    [
      'a VKM order with TWAP parameters',
      ADAPTER_ORDER_CAPABILITIES.vkm,
      { ...dayLimit, orderType: 'twap', twap: {} },
      true,
    ],
    [
      'a CQG order with TWAP parameters',
      ADAPTER_ORDER_CAPABILITIES.cqg,
      { ...dayLimit, orderType: 'limit', twap: {} },
      false,
    ],
    ['any terms without a row', null, { ...dayLimit, orderType: 'pov', hedgeFlag: 'all' }, true],
  ] as const)('%s', (_name, row, terms, supported) => {
    expect(isOrderInputSupported(row, terms as OutrightOrderTerms)).toBe(supported)
  })
})

describe('canEditOrder', () => {
  it.each([
    ['no order', null, false],
    ['a working CTP limit order, by cancel and resubmit', workingLimit, true],
    [
      'the same part filled with lots left',
      { ...workingLimit, status: 'part_filled', remaining_qty: 1 },
      true,
    ],
    [
      'the same part filled with none left',
      { ...workingLimit, status: 'part_filled', remaining_qty: 0 },
      false,
    ],
    ['a working stop order', { ...workingLimit, order_type: 'stop' }, false],
    [
      'open/close auto, which CTP does not offer',
      { ...workingLimit, canonical_open_close: 'auto' },
      false,
    ],
    ['no original order id', { ...workingLimit, original_order_id: null }, false],
    ['a strategy order', { ...workingLimit, contract_id: 'strategy\\SPR\\202501' }, false],
    [
      'an order whose outcome is unresolved',
      {
        ...workingLimit,
        error: {
          errorCode: 'OR0001',
          errorMsg: 'x',
          errorAction: null,
          errorFields: [{ key: 'operation_outcome', value: 'unknown' }],
        },
      },
      false,
    ],
  ] as const)('%s', (_name, order, editable) => {
    expect(canEditOrder(ctp, order as Order | null)).toBe(editable)
  })

  it('edits anything natively amended or without a row', () => {
    const stop: Order = { ...workingLimit, order_type: 'stop', status: 'filled' }
    expect(canEditOrder(ADAPTER_ORDER_CAPABILITIES.vkm, stop)).toBe(true)
    expect(canEditOrder(null, stop)).toBe(true)
    expect(canEditOrder(UNAVAILABLE_ORDER_CAPABILITIES, workingLimit)).toBe(false)
  })
})

describe('canCancelOrder', () => {
  const resting: Order = {
    connection_id: 'cqg-1',
    trader_account: 'A1',
    contract_id: 'CME\\ES\\202703',
    client_order_id: 'trader|1',
    status: 'working',
  }
  const cqg = ADAPTER_ORDER_CAPABILITIES.cqg
  it.each([
    ['a working order', resting, cqg, true],
    ['one sent, not yet acknowledged', { ...resting, status: 'sent' }, cqg, true],
    [
      'one part filled with lots left',
      { ...resting, status: 'part_filled', remaining_qty: 2 },
      cqg,
      true,
    ],
    [
      'one part filled with none left',
      { ...resting, status: 'part_filled', remaining_qty: 0 },
      cqg,
      false,
    ],
    ['a filled order', { ...resting, status: 'filled' }, cqg, false],
    ['a cancelled order', { ...resting, status: 'cancelled' }, cqg, false],
    ['a cancel on its way', { ...resting, status: 'cancel_pending' }, cqg, false],
    ['an order without a status', { ...resting, status: null }, cqg, false],
    ['an order without a client order id', { ...resting, client_order_id: '  ' }, cqg, false],
    ['a strategy order', { ...resting, contract_id: 'STRATEGY\\SPR\\202501' }, null, false],
    [
      'a connection whose kind takes no cancels: still offered',
      resting,
      UNAVAILABLE_ORDER_CAPABILITIES,
      true,
    ],
    ['a working order without a row', resting, null, true],
  ] as const)('%s', (_name, order, _row, offered) => {
    expect(canCancelOrder(order as Order)).toBe(offered)
  })
})
