// The trading accounts as the stores reach them: one object over the commands, so a store can be
// given another one in its tests.
import type { ResponseOptions } from '@/api'
import type { AccountSummarySnapshot } from '@/shared/events.generated'
import {
  getAccountSummary,
  listTradingAccounts,
  type TradingAccountSnapshot,
} from './trading_account_cm'

export interface TradingAccountServiceApi {
  listAccounts(options?: ResponseOptions): Promise<TradingAccountSnapshot>
  accountSummary(): Promise<AccountSummarySnapshot>
}

export const TradingAccountService: TradingAccountServiceApi = {
  listAccounts: listTradingAccounts,
  accountSummary: getAccountSummary,
}
