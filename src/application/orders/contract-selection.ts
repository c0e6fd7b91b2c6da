// The instrument identity an outright order carries: the one the panel showed the user, taken from
// its instrument key. The account alone decides where the order goes.

import { invokeCommand } from '@/api'
import type {
  ContractSelection,
  HalvoContractCatalog,
  OutrightOrderRequest,
} from '@/shared/events.generated'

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
