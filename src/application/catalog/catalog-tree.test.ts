import { describe, expect, it } from 'vitest'
import type { HalvoContractCatalog } from '@/shared/events.generated'
import { catalogTree, type CatalogTreeNode } from './catalog-tree'

function shape(nodes: CatalogTreeNode[]): unknown[] {
  return nodes.map((n) => (n.children ? [n.key, shape(n.children)] : n.key))
}

describe('the catalogue tree', () => {
  it('shows own products by exchange in catalogue order, then what no own product maps', () => {
    const catalog = {
      products: [
        { id: 'NYMEX\\CL', kind: 'future', mappings: [] },
        {
          id: 'CME\\ES',
          kind: 'future',
          mappings: [{ adapter_type: 'vkm', adapter_exchange_name: 'CME', product_name: 'ES' }],
        },
        { id: 'NYMEX\\NG', kind: 'future', mappings: [] },
      ],
      display_formats: { future: 'yymm', forward: 'ddmmyy' },
      legacy_contract_count: 0,
      contract_labels: {},
      contracts: [],
      sources: [
        {
          source: {
            adapter_type: 'vkm',
            adapter_exchange_name: 'CME',
            product_name: 'ES',
            term: '2503',
            native_code: 'ESH5',
          },
          halvo_contract_id: 'CME\\ES\\202503',
        },
        {
          source: {
            adapter_type: 'vkm',
            adapter_exchange_name: 'CME',
            product_name: 'NQ',
            term: '2503',
            native_code: 'NQH5',
          },
          halvo_contract_id: null,
        },
      ],
      metadata_catalogues: [
        {
          adapter_type: 'cqg',
          connection_id: 'c1',
          revision: 1,
          loading_complete: true,
          products: [
            {
              exchange_name: 'CME',
              product_name: 'EP',
              contract_multiplier: null,
              gtc_enabled: false,
              option_type: null,
              product_type: 0,
              tick_size: null,
              underlying_product_name: '',
            },
          ],
        },
        // Only a mapped product: its adapter node is left out.
        {
          adapter_type: 'ctp',
          revision: 1,
          loading_complete: true,
          products: [],
        },
      ],
    } satisfies HalvoContractCatalog
    expect(shape(catalogTree(catalog))).toEqual([
      [
        '["halvo-product","NYMEX"]',
        ['["halvo-product","NYMEX\\\\CL"]', '["halvo-product","NYMEX\\\\NG"]'],
      ],
      ['["halvo-product","CME"]', ['["halvo-product","CME\\\\ES"]']],
      [
        '["product-source","cqg"]',
        [['["product-source","cqg","CME"]', ['["product-source","cqg","CME","EP"]']]],
      ],
      [
        '["product-source","vkm"]',
        [['["product-source","vkm","CME"]', ['["product-source","vkm","CME","NQ"]']]],
      ],
    ])
  })
})
