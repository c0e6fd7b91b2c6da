// The identity of a position row as the page keys it, telling rows apart exactly as the back end's
// position table does.
import type { TraderAccountPosition } from '@/shared/events.generated'

/**
 * A row of a connection (or of an investment unit): the JSON text of [connection or null, account,
 * exchange, contract, date, hedge flag or null, investment unit or null], so that separators in
 * names never make two rows one. Otherwise account, exchange, contract, date and hedge flag
 * ("none" when absent) joined by "|".
 */
export function positionIdentityKey(position: TraderAccountPosition): string {
  const connection = position.connection_id ?? ''
  const unit = position.investment_unit ?? null
  if (connection !== '' || unit !== null) {
    return JSON.stringify([
      connection === '' ? null : connection,
      position.trader_account,
      position.exchange_name,
      position.contract_name,
      position.contract_date,
      position.hedge_flag ?? null,
      unit,
    ])
  }
  return [
    position.trader_account,
    position.exchange_name,
    position.contract_name,
    position.contract_date,
    position.hedge_flag ?? 'none',
  ].join('|')
}

export { positionIdentityKey as positionEventKey }
