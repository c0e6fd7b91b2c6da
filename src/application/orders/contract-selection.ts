// The instrument identity an outright order carries: the one the panel showed the user, taken from
// its instrument key, with the contract members and the kind of instrument the key names. The
// account alone decides where the order goes.

import { invokeCommand } from '@/api'
import type {
  ContractSelection,
  HalvoContractCatalog,
  OutrightOrderRequest,
  Product,
} from '@/shared/events.generated'
import { isStrategyOrder, type InstrumentAsset } from './order-capabilities'

function parseKeyArray(key: string): unknown[] | undefined {
  if (!key.startsWith('[')) return undefined
  try {
    const parsed: unknown = JSON.parse(key)
    // Only the compact text a picker writes names an instrument: spaced JSON is some other key.
    if (!Array.isArray(parsed) || JSON.stringify(parsed) !== key) return undefined
    return parsed
  } catch {
    return undefined
  }
}

/**
 * The selection for a picker's instrument key: a six-string ["adapter", type, exchange, product,
 * term, native code] is that native contract; ["halvo", id] and the id of a contract of the
 * catalogue view are that catalogue contract; any other key gives none.
 */
export function instrumentKeyToSelection(
  key: string,
  catalog: Pick<HalvoContractCatalog, 'contracts'> | null | undefined,
): ContractSelection | undefined {
  const parts = parseKeyArray(key)
  if (parts?.length === 6 && parts[0] === 'adapter') {
    const [, adapterType, exchange, product, term, nativeCode] = parts
    if (
      typeof adapterType === 'string' &&
      typeof exchange === 'string' &&
      typeof product === 'string' &&
      typeof term === 'string' &&
      typeof nativeCode === 'string'
    ) {
      return {
        kind: 'native',
        source: {
          adapter_type: adapterType,
          adapter_exchange_name: exchange,
          product_name: product,
          term,
          native_code: nativeCode,
        },
      }
    }
  }
  if (parts?.length === 2 && parts[0] === 'halvo' && typeof parts[1] === 'string') {
    return { kind: 'halvo', halvo_contract_id: parts[1] }
  }
  if (catalog?.contracts.some((contract) => contract.id === key)) {
    return { kind: 'halvo', halvo_contract_id: key }
  }
  return undefined
}

/**
 * The contract members an instrument key names: an adapter key's exchange, product and term, a
 * catalogue id's three parts. The back end replaces them by the contract the selection resolves
 * to; they stand alone only for a key that names no selection.
 */
export function instrumentContractMembers(key: string): {
  exchange_name: string
  contract_name: string
  contract_date: string
} {
  try {
    const parsed: unknown = JSON.parse(key)
    if (Array.isArray(parsed) && parsed.length === 6 && parsed[0] === 'adapter')
      return {
        exchange_name: String(parsed[2]),
        contract_name: String(parsed[3]),
        contract_date: String(parsed[4]),
      }
    if (Array.isArray(parsed) && parsed.length === 2 && parsed[0] === 'halvo')
      return instrumentContractMembers(String(parsed[1]))
  } catch {
    // Not JSON: a catalogue id or a plain key.
  }
  const parts = key.split('\\')
  if (parts.length === 3)
    return { exchange_name: parts[0]!, contract_name: parts[1]!, contract_date: parts[2]! }
  return { exchange_name: '', contract_name: key, contract_date: '' }
}

/**
 * The kind of the instrument a key names, where the panel can tell: a strategy contract by its
 * key; a catalogue contract by its product's kind; an option product of the loaded catalogue by
 * its option style. Anything else is unknown and left to the dispatch.
 */
export function instrumentAsset(
  key: string | null | undefined,
  known: {
    catalog?: Pick<HalvoContractCatalog, 'contracts' | 'products'> | null
    products?: readonly Pick<Product, 'exchange_name' | 'product_name' | 'option_type'>[] | null
  },
): InstrumentAsset {
  const trimmed = key?.trim() ?? ''
  if (trimmed === '') return 'unknown'
  if (isStrategyOrder({ contract_id: trimmed })) return 'strategy'
  const selection: ContractSelection | undefined = instrumentKeyToSelection(trimmed, known.catalog)
  if (selection?.kind === 'halvo') {
    // A catalogue contract's id is its product's id ("exchange\product"), "\" and its maturity.
    const productId = selection.halvo_contract_id.split('\\').slice(0, 2).join('\\')
    return known.catalog?.products.find((product) => product.id === productId)?.kind ?? 'unknown'
  }
  const members =
    selection?.kind === 'native'
      ? {
          exchange_name: selection.source.adapter_exchange_name,
          contract_name: selection.source.product_name,
        }
      : instrumentContractMembers(trimmed)
  const product = known.products?.find(
    (p) => p.exchange_name === members.exchange_name && p.product_name === members.contract_name,
  )
  return product?.option_type != null ? 'option' : 'unknown'
}

/** The arguments of "outright_order_ops": "instrument" only when a selection was derived. */
export function outrightOrderArgs(
  orderRequest: OutrightOrderRequest,
  instrument: ContractSelection | undefined,
): { orderRequest: OutrightOrderRequest; instrument?: ContractSelection } {
  return instrument === undefined ? { orderRequest } : { orderRequest, instrument }
}

/** Sends an outright order with the identity of the instrument the panel shows. */
export function sendOutrightOrder(
  orderRequest: OutrightOrderRequest,
  instrumentKey: string | null | undefined,
  catalog: Pick<HalvoContractCatalog, 'contracts'> | null | undefined,
): Promise<string> {
  const instrument =
    instrumentKey == null ? undefined : instrumentKeyToSelection(instrumentKey, catalog)
  return invokeCommand<'outright_order_ops', string>(
    'outright_order_ops',
    outrightOrderArgs(orderRequest, instrument),
  )
}
