// The position records the positions panel's tests answer with.
import type { TraderAccountPosition } from '@/shared/events.generated'

/** A position of `account` on connection "c1" (CME ES 202503, 3 bought, 5 sold), with changes. */
export function position(
  account: string,
  change: Partial<TraderAccountPosition> = {},
): TraderAccountPosition {
  return {
    connection_id: 'c1',
    trader_account: account,
    exchange_name: 'CME',
    contract_name: 'ES',
    contract_date: '202503',
    buys: 3,
    sells: 5,
    last_price: null,
    ...change,
  } as TraderAccountPosition
}
