// The tree of the payoff panel's instrument choice: exchanges, their option products, and the
// contracts held for each product.
import type { Contract, Product } from '@/shared/events.generated'

export interface OptionTreeNode {
  value: string
  label: string
  kind: 'exchange' | 'product' | 'contract'
  disabled?: boolean
  children?: OptionTreeNode[]
}

export function optionTreeOptions(
  products: readonly Product[],
  contractsByProduct: Readonly<Record<string, readonly Contract[]>>,
): OptionTreeNode[] {
  const exchanges = new Map<string, OptionTreeNode>()
  for (const product of products) {
    const exchange = product.exchange_name.trim()
    const name = product.product_name.trim()
    if (product.option_type === null || exchange === '' || name === '') continue
    let node = exchanges.get(exchange)
    if (node === undefined) {
      // An exchange only opens: there is nothing to price under its name.
      node = {
        value: `exchange:${exchange}`,
        label: exchange,
        kind: 'exchange',
        disabled: true,
        children: [],
      }
      exchanges.set(exchange, node)
    }
    const key = `${exchange}\\${name}`
    if (node.children?.some((child) => child.value === key)) continue
    const dates = [...new Set((contractsByProduct[key] ?? []).map((c) => c.contract_date.trim()))]
      .filter((date) => date !== '')
      .sort()
    node.children?.push({
      value: key,
      label: name,
      kind: 'product',
      children: dates.map((date) => ({ value: `${key}\\${date}`, label: date, kind: 'contract' })),
    })
  }
  const sorted = [...exchanges.values()].sort((a, b) => a.label.localeCompare(b.label))
  for (const exchange of sorted) exchange.children?.sort((a, b) => a.label.localeCompare(b.label))
  return sorted
}
