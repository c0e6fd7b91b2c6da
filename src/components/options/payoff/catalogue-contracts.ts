// The contracts of catalogue products the payoff panel needs (the instrument list's, the current
// price's), loaded on the connection the catalogue was read from. Best effort: a failure is logged
// by the product store, and the next reading of the catalogue asks again.
import type { useProductStore } from '@/state/products/product-store'

export function loadCatalogueContracts(
  products: ReturnType<typeof useProductStore>,
  productKeys: readonly string[],
  logContext: string,
): void {
  const connectionId =
    products.metadataSnapshot?.connection_id ?? products.currentSource?.connection_id
  if (!connectionId) return
  for (const key of productKeys)
    void products.ensureContractsForProduct(key, { connectionId, bestEffort: true, logContext })
}
