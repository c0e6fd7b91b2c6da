// What the payoff panel reads its current price from (the presets' strikes, the ATM suggestion,
// the chart's centre and its Current line). A strategy of options is drawn against the price of
// what they are on: for an option contract that is its underlying future, the future of the option
// product's underlying product in the option's month, and only where the catalogue lists that
// future, since an option's own premium is no strike any contract of its chain has. Any other
// instrument is its own.
import type { Contract, Product } from '@/shared/events.generated'
import { CONTRACT_SYMBOL_SEPARATOR } from '@/application/instruments/contract-symbol'

export interface CurrentPriceSource {
  /** The instrument key whose last price is the current price; null when none is known. */
  key: string | null
  /** The catalogue's products ("exchange\product") whose contracts tell it, not held yet. */
  missing: string[]
}

/**
 * The current price's instrument for the instrument key chosen, from the catalogue's products and
 * the contracts held per product (as the instrument list keys them, "exchange\product"). An
 * option's month is its contract term, or its contract date when it has none.
 */
export function currentPriceSource(
  key: string | null,
  products: readonly Product[],
  contractsByProduct: Readonly<Record<string, readonly Contract[]>>,
): CurrentPriceSource {
  if (key === null) return { key: null, missing: [] }
  const parts = key.split(CONTRACT_SYMBOL_SEPARATOR)
  if (parts.length !== 3) return { key, missing: [] }
  const [exchange, name, date] = parts as [string, string, string]
  const listed = (productName: string) =>
    products.find(
      (product) =>
        product.exchange_name.trim() === exchange && product.product_name.trim() === productName,
    )
  const option = listed(name)
  if (option === undefined || option.option_type === null) return { key, missing: [] }
  const underlying = option.underlying_product_name.trim()
  if (underlying === '' || listed(underlying) === undefined) return { key: null, missing: [] }
  const optionProduct = `${exchange}${CONTRACT_SYMBOL_SEPARATOR}${name}`
  const futureProduct = `${exchange}${CONTRACT_SYMBOL_SEPARATOR}${underlying}`
  const missing = [optionProduct, futureProduct].filter(
    (product) => contractsByProduct[product] === undefined,
  )
  const contract = contractsByProduct[optionProduct]?.find((c) => c.contract_date.trim() === date)
  const month = contract === undefined ? undefined : contract.contract_term?.trim() || date
  const futureListed =
    month !== undefined &&
    (contractsByProduct[futureProduct] ?? []).some((c) => c.contract_date.trim() === month)
  return {
    key: futureListed ? `${futureProduct}${CONTRACT_SYMBOL_SEPARATOR}${month}` : null,
    missing,
  }
}
