// The trading account commands as the page calls them; each reply's `ApiResult` is unwrapped (a
// refusal is thrown, and shown unless the caller asks for silence).
import { invokeCommand, type ResponseOptions } from '@/api'
import type {
  AccountSummarySnapshot,
  SettlementDecision,
  SettlementSession,
  TradingAccountSnapshotDto,
} from '@/shared/events.generated'

/**
 * The account registry as the back end lists it: its revision, every account once, and each
 * connection's accounts by broker user.
 */
export type TradingAccountSnapshot = TradingAccountSnapshotDto

export function listTradingAccounts(options?: ResponseOptions): Promise<TradingAccountSnapshot> {
  return invokeCommand<'list_trading_accounts', TradingAccountSnapshot>(
    'list_trading_accounts',
    {},
    options,
  )
}

/**
 * The account summary table as the back end holds it now. A refusal is shown as the standard
 * error notification and passed on.
 */
export function getAccountSummary(): Promise<AccountSummarySnapshot> {
  return invokeCommand<'get_account_summary', AccountSummarySnapshot>('get_account_summary', {})
}

/**
 * The worker's settlement session of a CTP connection, or, with a decision, the worker's answer to
 * the user's acknowledgement of the statement shown. A refusal is thrown and never shown: the
 * settlement views show it in place, and they ask once a second.
 */
export function getSettlementSession(
  connectionId: string,
  decision?: SettlementDecision,
): Promise<SettlementSession> {
  return invokeCommand<'settlement_session', SettlementSession>(
    'settlement_session',
    { connectionId, decision: decision ?? null },
    { silent: true },
  )
}
