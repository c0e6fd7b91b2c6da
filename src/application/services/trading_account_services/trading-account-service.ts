// The trading accounts as the stores reach them: one object over the commands, so a store can be
// given another one in its tests.
import type { ResponseOptions } from '@/api'
import type {
  AccountSummarySnapshot,
  SettlementDecision,
  SettlementSession,
} from '@/shared/events.generated'
import {
  getAccountSummary,
  getSettlementSession,
  listTradingAccounts,
  type TradingAccountSnapshot,
} from './trading_account_cm'

export interface TradingAccountServiceApi {
  listAccounts(options?: ResponseOptions): Promise<TradingAccountSnapshot>
  accountSummary(): Promise<AccountSummarySnapshot>
  accountSession(connectionId: string, decision?: SettlementDecision): Promise<SettlementSession>
}

export const TradingAccountService: TradingAccountServiceApi = {
  listAccounts: listTradingAccounts,
  accountSummary: getAccountSummary,
  accountSession: getSettlementSession,
}
