// The settlement snapshots and refusals the settlement views' tests answer with.
import type { ApiError, SettlementSession } from '@/shared/events.generated'

/** A session asking to acknowledge statement "st-1" of account "investor", with overrides. */
export function sessionOf(overrides: Partial<SettlementSession> = {}): SettlementSession {
  return {
    session_id: 's1',
    revision: 1,
    trading_day: '20261229',
    readiness: 'action_required',
    error_key: null,
    statement: 'statement text',
    statement_day: '20261228',
    statement_id: 'st-1',
    accounts: ['investor'],
    positions: [],
    ...overrides,
  }
}

export const STALE_SESSION: ApiError = {
  errorCode: 'AS0001',
  errorMsg: 'stale',
  errorAction: null,
  errorKey: 'AS0001.staleSession',
}

export const OUTCOME_UNKNOWN: ApiError = {
  errorCode: 'AS0001',
  errorMsg: 'deadline',
  errorAction: null,
  errorKey: 'AS0001.reconciliationRequired',
  errorFields: [{ key: 'operation_outcome', value: 'unknown' }],
}
