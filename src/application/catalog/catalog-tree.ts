// The tree of the own catalogue card: the own products grouped by their exchange, in catalogue
// order; then, per adapter type, the native products no own product maps, by exchange. Every key
// is JSON text, so that no identifier can be read as another node's.

import type {
  HalvoContractCatalog,
  HalvoProduct,
  ProductSourceMapping,
} from '@/shared/events.generated'
import { sourceKey } from './product-edits'

export interface CatalogTreeNode {
  key: string
  label: string
  children?: CatalogTreeNode[]
  /** An own product's node. */
  product?: HalvoProduct
  /** A native product's node. */
  source?: ProductSourceMapping
}

function exchangeOf(id: string): string {
  const cut = id.indexOf('\\')
  return cut < 0 ? id : id.slice(0, cut)
}

const byLabel = (a: CatalogTreeNode, b: CatalogTreeNode) => a.label.localeCompare(b.label)

/** The native products the catalogue knows of: its discovered sources and loaded catalogues. */
export function nativeProducts(catalog: HalvoContractCatalog): Map<string, ProductSourceMapping> {
  const found = new Map<string, ProductSourceMapping>()
  const add = (m: ProductSourceMapping) => found.set(sourceKey(m), m)
  for (const s of catalog.sources)
    add({
      adapter_type: s.source.adapter_type,
      adapter_exchange_name: s.source.adapter_exchange_name,
      product_name: s.source.product_name,
    })
  for (const snapshot of catalog.metadata_catalogues ?? []) {
    if (!snapshot.adapter_type) continue
    for (const p of snapshot.products)
      add({
        adapter_type: snapshot.adapter_type,
        adapter_exchange_name: p.exchange_name,
        product_name: p.product_name,
      })
  }
  return found
}

export function catalogTree(catalog: HalvoContractCatalog): CatalogTreeNode[] {
  const own = new Map<string, CatalogTreeNode>()
  for (const product of catalog.products) {
    const exchange = exchangeOf(product.id)
    let group = own.get(exchange)
    if (!group) {
      group = { key: JSON.stringify(['halvo-product', exchange]), label: exchange, children: [] }
      own.set(exchange, group)
    }
    group.children?.push({
      key: JSON.stringify(['halvo-product', product.id]),
      label: product.id,
      product,
    })
  }
  const mapped = new Set(catalog.products.flatMap((p) => p.mappings.map(sourceKey)))
  const adapters = new Map<string, Map<string, CatalogTreeNode>>()
  for (const [key, source] of nativeProducts(catalog)) {
    if (mapped.has(key)) continue
    const type = source.adapter_type
    const exchanges = adapters.get(type) ?? new Map<string, CatalogTreeNode>()
    adapters.set(type, exchanges)
    const exchange = source.adapter_exchange_name
    let group = exchanges.get(exchange)
    if (!group) {
      group = {
        key: JSON.stringify(['product-source', type, exchange]),
        label: exchange,
        children: [],
      }
      exchanges.set(exchange, group)
    }
    group.children?.push({ key, label: source.product_name, source })
  }
  const native = [...adapters].map(([type, exchanges]) => {
    const groups = [...exchanges.values()].sort(byLabel)
    for (const g of groups) g.children?.sort(byLabel)
    return {
      key: JSON.stringify(['product-source', type]),
      label: type.toUpperCase(),
      children: groups,
    }
  })
  return [...own.values(), ...native.sort(byLabel)]
}
