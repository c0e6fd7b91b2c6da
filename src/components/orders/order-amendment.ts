// The orders grid's amendment cell as a trader reads it: the chain's phase by its label, and on
// each of the chain's two rows which order replaced which, each order named by its reference.
import type { Amendment, Order } from '@/shared/events.generated'
import { orderReference } from './order-columns'

type Translate = (key: string, values?: Record<string, unknown>) => string

/** The label of the chain's phase; a failure after the original was cancelled says so. */
export function amendmentPhaseLabel(amendment: Amendment, t: Translate): string {
  const phase =
    amendment.phase === 'failed' && amendment.original_cancelled
      ? 'originalCancelledFailed'
      : amendment.phase
  return t(`orders.amendment.phases.${phase}`)
}

/**
 * On the original's row the replacement it was replaced by, on the replacement's row the original
 * it replaces, each by its reference (the chain's client order id of it while the order is not in
 * the window); on the original's row nothing until the replacement is there, since a chain may end
 * without one. An order the broker reported again after a new sign-in, a reconnection or a restart
 * is known by the broker's id of it instead of the client order id the chain names it by, so each
 * of the two is also found by the broker's id the chain keeps of it: the original's is the last of
 * `native_ids`, the replacement's `child_native_id`.
 */
export function amendmentLinkText(
  order: Order,
  amendment: Amendment,
  t: Translate,
  findOrder: (clientOrderId: string) => Order | undefined,
): string {
  const id = order.client_order_id?.trim()
  const brokerId = order.original_order_id?.trim()
  const originalNative = amendment.native_ids?.at(-1)
  const childNative = amendment.child_native_id ?? undefined
  const isNamed = (clientOrderId: string, native: string | undefined) =>
    id === clientOrderId ||
    (native !== undefined && native !== '' && (id === native || brokerId === native))
  const find = (clientOrderId: string, native: string | undefined) =>
    findOrder(clientOrderId) ?? (native ? findOrder(native) : undefined)
  const named = (clientOrderId: string, other: Order | undefined) =>
    (other && orderReference(other)) || clientOrderId
  if (amendment.child_id !== amendment.original_id && isNamed(amendment.child_id, childNative))
    return t('orders.amendment.replaces', {
      order: named(amendment.original_id, find(amendment.original_id, originalNative)),
    })
  if (isNamed(amendment.original_id, originalNative)) {
    const child = find(amendment.child_id, childNative)
    if (child !== undefined)
      return t('orders.amendment.replacedBy', { order: named(amendment.child_id, child) })
  }
  return ''
}

/** The cell's whole text, as the grid filters and exports it. */
export function amendmentText(
  order: Order,
  amendment: Amendment,
  t: Translate,
  findOrder: (clientOrderId: string) => Order | undefined,
): string {
  const link = amendmentLinkText(order, amendment, t, findOrder)
  const phase = amendmentPhaseLabel(amendment, t)
  return link === '' ? phase : `${phase} · ${link}`
}
