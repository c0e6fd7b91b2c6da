// One reader of a CTP connection's settlement session (the statements panel's reader, the adapter
// card's readiness line): it asks the worker once a second while the connection is connected,
// and sends the user's acknowledgement of the statement on screen. Every change of the context
// (connection, its status, the sign-in) starts a new run; an answer of an older run is dropped,
// so a late reply never shows a statement of another connection or sign-in, and a decision
// stops the poll until its own answer is in.
import {
  computed,
  onScopeDispose,
  ref,
  shallowRef,
  toValue,
  watch,
  type ComputedRef,
  type MaybeRefOrGetter,
  type Ref,
} from 'vue'
import {
  TradingAccountService,
  type TradingAccountServiceApi,
} from '@/application/services/trading_account_services'
import { isApiError } from '@/error'
import type { ApiError, SettlementSession } from '@/shared/events.generated'

/** How long after an answer the next read is due. */
export const SETTLEMENT_POLL_MS = 1000

/** The key of a request whose deadline passed: what the worker made of it is not known. */
export const RECONCILIATION_REQUIRED_KEY = 'AS0001.reconciliationRequired'

export type SettlementDisplayState =
  | 'configured'
  | 'loading'
  | 'authenticated'
  | 'action_required'
  | 'trading_ready'
  | 'unavailable'
  | 'error'

export interface CtpAccountSessionContext {
  connectionId: string
  /** The connection's status ("connected", "connecting", ...). */
  connectionStatus: string
  /** The sign-in session generation: a new one is a new sign-in. */
  sessionGeneration: number
}

/** What the reader shows: the connection's status first, then the last call, then the worker's. */
export function settlementDisplayState(
  connectionStatus: string,
  failed: boolean,
  snapshot: SettlementSession | null,
): SettlementDisplayState {
  if (connectionStatus === 'failed') return 'error'
  if (connectionStatus === 'connecting') return 'loading'
  if (connectionStatus !== 'connected') return 'configured'
  if (failed) return 'error'
  return snapshot?.readiness ?? 'authenticated'
}

export interface CtpAccountSession {
  snapshot: Ref<SettlementSession | null>
  /** A decision is in flight. */
  busy: Ref<boolean>
  /** The last call failed. */
  failed: Ref<boolean>
  /** The last call's refusal, for the reader to show in place. */
  error: Ref<ApiError | null>
  /**
   * The last acknowledgement's deadline passed: the worker may or may not have taken it, and the
   * reads that follow tell which.
   */
  outcomeUnknown: Ref<boolean>
  displayState: ComputedRef<SettlementDisplayState>
  /** Acknowledges the statement of `shown`, the snapshot on screen, if it is still the last one. */
  confirm(shown: SettlementSession): void
}

function refusalOf(failure: unknown): ApiError {
  if (isApiError(failure)) return failure
  const text = failure instanceof Error ? failure.message : String(failure)
  return { errorCode: 'AS0001', errorMsg: text, errorAction: null }
}

export function useCtpAccountSession(
  context: MaybeRefOrGetter<CtpAccountSessionContext>,
  service: TradingAccountServiceApi = TradingAccountService,
): CtpAccountSession {
  const snapshot = shallowRef<SettlementSession | null>(null)
  const busy = ref(false)
  const failed = ref(false)
  const error = shallowRef<ApiError | null>(null)
  const outcomeUnknown = ref(false)
  let run = 0
  let timer: ReturnType<typeof setTimeout> | undefined

  const displayState = computed(() =>
    settlementDisplayState(toValue(context).connectionStatus, failed.value, snapshot.value),
  )

  function cancelTimer(): void {
    clearTimeout(timer)
    timer = undefined
  }

  function connected(): boolean {
    return toValue(context).connectionStatus === 'connected'
  }

  function scheduleRead(current: number): void {
    if (current !== run || !connected()) return
    cancelTimer()
    timer = setTimeout(() => {
      timer = undefined
      void read(current)
    }, SETTLEMENT_POLL_MS)
  }

  // One call of the command in run `current`: its answer kept only while that run lasts.
  async function call(current: number, decision?: SettlementSession): Promise<void> {
    const id = toValue(context).connectionId
    try {
      const answer =
        decision === undefined
          ? await service.accountSession(id)
          : await service.accountSession(id, {
              session_id: decision.session_id,
              statement_id: decision.statement_id ?? '',
              accepted: true,
            })
      if (current !== run) return
      snapshot.value = answer
      failed.value = false
      error.value = null
      outcomeUnknown.value = false
    } catch (failure) {
      if (current !== run) return
      const refusal = refusalOf(failure)
      snapshot.value = null
      failed.value = true
      error.value = refusal
      if (decision !== undefined)
        outcomeUnknown.value = refusal.errorKey === RECONCILIATION_REQUIRED_KEY
    }
  }

  async function read(current: number): Promise<void> {
    await call(current)
    scheduleRead(current)
  }

  function start(): void {
    run += 1
    cancelTimer()
    snapshot.value = null
    failed.value = false
    error.value = null
    busy.value = false
    outcomeUnknown.value = false
    if (connected()) void read(run)
  }

  function confirm(shown: SettlementSession): void {
    const last = snapshot.value
    if (busy.value || outcomeUnknown.value) return
    if (shown.statement_id === null || shown.statement_id === undefined) return
    if (last === null || shown.session_id !== last.session_id) return
    if (shown.statement_id !== last.statement_id) return
    if (displayState.value !== 'action_required') return
    run += 1
    const current = run
    cancelTimer()
    busy.value = true
    void call(current, shown).then(() => {
      if (current !== run) return
      busy.value = false
      scheduleRead(current)
    })
  }

  // Each member on its own: a context rebuilt with the same values (a connection list read
  // again) is no change.
  watch(
    [
      () => toValue(context).connectionId,
      () => toValue(context).connectionStatus,
      () => toValue(context).sessionGeneration,
    ],
    start,
    { immediate: true },
  )

  onScopeDispose(() => {
    run += 1
    cancelTimer()
  })

  return { snapshot, busy, failed, error, outcomeUnknown, displayState, confirm }
}
