// The broker connection whose market data an instrument shows, told as the back end routes its
// prices: a catalogue contract by its product's chosen provider, a native key by its adapter
// type's, a contract path by the first live provider catalogue (VKM's, then CQG's, then CTP's)
// that lists its product. A panel that trades what it shows sends through that connection.
import type { HalvoContractCatalog, MetadataSnapshot } from '@/shared/events.generated'
import { instrumentPriceSymbol } from './use-panel-prices'

export type InstrumentConnection =
  /** No instrument. */
  | { kind: 'none' }
  /** The window has not read the catalogue yet: the connection cannot be told so far. */
  | { kind: 'pending' }
  /** No live provider serves the instrument that the window knows of. */
  | { kind: 'unknown' }
  | { kind: 'known'; connectionId: string }

/** The provider tables: adapter type, and catalogue product key, to the chosen connection id. */
export interface MarketDataProviderTables {
  adapters: Partial<Record<string, string>>
  products: Partial<Record<string, string>>
}

// The order in which the back end asks the live catalogues for a contract path's product.
const LISTING_ORDER = ['vkm', 'cqg', 'ctp']

function rank(snapshot: MetadataSnapshot): number {
  const at = LISTING_ORDER.indexOf(snapshot.adapter_type ?? '')
  return at < 0 ? LISTING_ORDER.length : at
}

function known(connectionId: string | null | undefined): InstrumentConnection {
  const id = connectionId?.trim() ?? ''
  return id === '' ? { kind: 'unknown' } : { kind: 'known', connectionId: id }
}

function keyParts(symbol: string): unknown[] | null {
  try {
    const parsed: unknown = JSON.parse(symbol)
    return Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

export function instrumentMarketDataConnection(
  key: string | null | undefined,
  catalog: HalvoContractCatalog | null | undefined,
  providers: MarketDataProviderTables,
): InstrumentConnection {
  if ((key?.trim() ?? '') === '') return { kind: 'none' }
  if (!catalog) return { kind: 'pending' }
  const symbol = instrumentPriceSymbol(key, catalog)
  if (symbol === null) return { kind: 'unknown' }
  if (symbol.startsWith('[')) {
    const parts = keyParts(symbol)
    if (parts?.[0] === 'adapter' && typeof parts[1] === 'string')
      return known(providers.adapters[parts[1]])
    if (parts?.[0] === 'halvo' && typeof parts[1] === 'string') {
      const [exchange, product] = parts[1].split('\\')
      return known(providers.products[JSON.stringify(['halvo', exchange, product])])
    }
    return { kind: 'unknown' }
  }
  const [exchange = '', product = ''] = symbol.split('\\').map((part) => part.trim())
  const lister = [...(catalog.metadata_catalogues ?? [])]
    .filter((snapshot) => (snapshot.connection_id?.trim() ?? '') !== '')
    .sort((a, b) => rank(a) - rank(b))
    .find((snapshot) =>
      snapshot.products.some(
        (listed) =>
          listed.exchange_name.trim() === exchange && listed.product_name.trim() === product,
      ),
    )
  return known(lister?.connection_id)
}
