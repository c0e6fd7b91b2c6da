// The trading account commands as the page calls them; each reply's `ApiResult` is unwrapped (a
// refusal is thrown, and shown unless the caller asks for silence).
import { invokeCommand, type ResponseOptions } from '@/api'

/**
 * The account registry as the back end lists it: its revision (a 64-bit count, which may arrive
 * as a number or as a text), every account once, and each connection's accounts by broker user.
 */
export interface TradingAccountSnapshot {
  revision: number | bigint | string
  merged_accounts: string[]
  accounts_by_connection: Record<string, Record<string, string[]>>
}

export function listTradingAccounts(options?: ResponseOptions): Promise<TradingAccountSnapshot> {
  return invokeCommand<'list_trading_accounts', TradingAccountSnapshot>(
    'list_trading_accounts',
    {},
    options,
  )
}
