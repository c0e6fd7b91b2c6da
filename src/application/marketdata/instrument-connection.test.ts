import { describe, expect, it } from 'vitest'
import type { HalvoContractCatalog } from '@/shared/events.generated'
import { instrumentMarketDataConnection } from './instrument-connection'

const listing = (id: string, kind: string, ...products: [string, string][]) => ({
  adapter_type: kind,
  connection_id: id,
  products: products.map(([exchange_name, product_name]) => ({ exchange_name, product_name })),
  revision: 1,
  loading_complete: true,
})

// CTP's catalogue comes first here and lists SHFE ag too: VKM's listing goes first all the same.
const CATALOG = {
  contracts: [{ id: 'OWN\\gold\\202612', mappings: [] }],
  products: [],
  metadata_catalogues: [
    listing('ctp1', 'ctp', ['SHFE', 'ag'], ['SHFE', 'rb']),
    listing('cqg1', 'cqg', ['CME', 'ES']),
    listing('vkm1', 'vkm', ['SHFE', 'ag']),
  ],
} as unknown as HalvoContractCatalog

const PROVIDERS = {
  adapters: { cqg: 'cqg1', vkm: 'vkm1' },
  products: { '["halvo","OWN","gold"]': 'cqg1' },
}

describe('the connection an instrument is priced by', () => {
  it.each([
    ['no instrument', ' ', CATALOG, { kind: 'none' }],
    ['the catalogue not read yet', 'CME\\ES\\202703', null, { kind: 'pending' }],
    [
      'the one live catalogue listing it',
      'CME\\ES\\202703',
      CATALOG,
      { kind: 'known', connectionId: 'cqg1' },
    ],
    ['VKM’s before CTP’s', 'SHFE\\ag\\202606', CATALOG, { kind: 'known', connectionId: 'vkm1' }],
    ['CTP’s alone', ' SHFE\\rb\\202605 ', CATALOG, { kind: 'known', connectionId: 'ctp1' }],
    ['listed by none', 'DCE\\i\\202605', CATALOG, { kind: 'unknown' }],
    ['no contract', 'ES', CATALOG, { kind: 'unknown' }],
    [
      'a catalogue contract, its product’s provider',
      'OWN\\gold\\202612',
      CATALOG,
      { kind: 'known', connectionId: 'cqg1' },
    ],
    [
      'a catalogue contract without one',
      '["halvo","OWN\\\\silver\\\\202612"]',
      CATALOG,
      { kind: 'unknown' },
    ],
    [
      'a native key, its adapter type’s provider',
      '["adapter","vkm","SHFE","ag","202606","ag2606"]',
      CATALOG,
      { kind: 'known', connectionId: 'vkm1' },
    ],
    [
      'a native key of a type without one',
      '["adapter","ctp","SHFE","rb","202605","rb2605"]',
      CATALOG,
      { kind: 'unknown' },
    ],
  ] as const)('%s', (_what, key, catalog, expected) => {
    expect(instrumentMarketDataConnection(key, catalog, PROVIDERS)).toEqual(expected)
  })
})
