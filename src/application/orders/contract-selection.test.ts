import { describe, expect, it } from 'vitest'

import { instrumentKeyToSelection, outrightOrderArgs } from './contract-selection'
import type { HalvoContract, OutrightOrderRequest } from '@/shared/events.generated'

const catalog = { contracts: [{ id: 'CME\\ES\\2025H', mappings: [] } as HalvoContract] }

describe('instrumentKeyToSelection', () => {
  it.each([
    [
      '["adapter","cqg","CME","ES","202503","EPH5"]',
      {
        kind: 'native',
        source: {
          adapter_type: 'cqg',
          adapter_exchange_name: 'CME',
          product_name: 'ES',
          term: '202503',
          native_code: 'EPH5',
        },
      },
    ],
    ['["halvo","CME\\\\NQ\\\\2025M"]', { kind: 'halvo', halvo_contract_id: 'CME\\NQ\\2025M' }],
    ['CME\\ES\\2025H', { kind: 'halvo', halvo_contract_id: 'CME\\ES\\2025H' }],
    ['["adapter","cqg","CME","ES","202503"]', undefined],
    ['["adapter", "cqg", "CME", "ES", "202503", "EPH5"]', undefined],
    ['["halvo",7]', undefined],
    ['["halvo","a","b"]', undefined],
    ['ES', undefined],
    ['[not json', undefined],
  ])('%s', (key, expected) => {
    expect(instrumentKeyToSelection(key, catalog)).toEqual(expected)
  })

  it('reads no catalogue id without a catalogue', () => {
    expect(instrumentKeyToSelection('CME\\ES\\2025H', null)).toBeUndefined()
  })
})

describe('outrightOrderArgs', () => {
  const request = {} as OutrightOrderRequest
  it('leaves "instrument" out when there is no selection', () => {
    expect(Object.keys(outrightOrderArgs(request, undefined))).toEqual(['orderRequest'])
    expect(outrightOrderArgs(request, { kind: 'halvo', halvo_contract_id: 'x' })).toEqual({
      orderRequest: request,
      instrument: { kind: 'halvo', halvo_contract_id: 'x' },
    })
  })
})
