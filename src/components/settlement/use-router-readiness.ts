// The settlement readiness of the connection an order panel sends through (the ticket's, the depth
// ladder's): a connection that keeps settlement statements (a CTP account) trades once the day's
// statement is acknowledged, so the panel reads the router's readiness as the statements page
// does and, until it is ready, says what the account waits for instead of sending an order the
// broker would refuse. The connections are followed while the panel stands, so that a panel in a
// pop-up, where no other page reads them, knows its router's kind and status too.
import { computed, getCurrentScope, onScopeDispose, toValue, type ComputedRef } from 'vue'
import type { MaybeRefOrGetter } from 'vue'
import { useAuthStore } from '@/state/auth/auth-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { isSettlementAdapterKind } from './settlement-choices'
import { useCtpAccountSession, type SettlementDisplayState } from './use-ctp-account-session'

/**
 * The router's readiness ("trading_ready", "action_required", ...) where its connection keeps
 * settlement statements; null for any other connection, and for none.
 */
export function useRouterSettlementReadiness(
  connectionId: MaybeRefOrGetter<string>,
): ComputedRef<SettlementDisplayState | null> {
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
  return computed(() => (keepsStatements.value ? settlement.displayState.value : null))
}
