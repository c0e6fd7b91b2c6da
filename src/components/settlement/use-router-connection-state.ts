// The state of the connection an order panel sends through (the ticket's, the depth ladder's), as
// the back end reports it: its status, and, where it keeps settlement statements (a CTP account
// trades once the day's statement is acknowledged), the router's settlement readiness, read as
// the statements page reads it. Until it is ready the panel says what the account waits for
// instead of sending an order the broker or the program would refuse. The connections are
// followed while the panel stands, so that a panel in a pop-up, where no other page reads them,
// knows its router's kind and status too.
import { computed, getCurrentScope, onScopeDispose, toValue, type ComputedRef } from 'vue'
import type { MaybeRefOrGetter } from 'vue'
import type { BrokerConnectionStatus } from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { isSettlementAdapterKind } from './settlement-choices'
import { useCtpAccountSession, type SettlementDisplayState } from './use-ctp-account-session'

export interface RouterConnectionState {
  /** The router's connection status; null without a router, or while its record is unknown. */
  status: ComputedRef<BrokerConnectionStatus | null>
  /**
   * The router's readiness ("trading_ready", "action_required", ...) where its connection keeps
   * settlement statements; null for any other connection, and for none.
   */
  readiness: ComputedRef<SettlementDisplayState | null>
}

export function useRouterConnectionState(
  connectionId: MaybeRefOrGetter<string>,
): RouterConnectionState {
  const auth = useAuthStore()
  const brokers = useBrokerConnectionStore()
  if (getCurrentScope()) onScopeDispose(brokers.follow())
  const record = computed(() => brokers.byId(toValue(connectionId)))
  const keepsStatements = computed(
    () => record.value !== undefined && isSettlementAdapterKind(record.value.adapter_kind),
  )
  const settlement = useCtpAccountSession(() => ({
    connectionId: keepsStatements.value ? toValue(connectionId) : '',
    connectionStatus: keepsStatements.value ? (record.value?.status ?? '') : '',
    sessionGeneration: auth.sessionGeneration,
  }))
  return {
    status: computed(() => record.value?.status ?? null),
    readiness: computed(() => (keepsStatements.value ? settlement.displayState.value : null)),
  }
}
