// The connection ("router") an order ticket sends an order through. The account alone routes an
// order, but an account that several connections serve reaches the back end only with the
// connection the user picked; one that a single connection serves takes it without asking. A
// connection in use that stops serving the account (it disconnected) stays the ticket's, shown
// with its state, rather than giving way to another broker unasked.

import { computed, ref, unref, watch, type MaybeRef, type Ref } from 'vue'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'

export interface OrderRouterChoice {
  /** The connections that serve the ticket's account, ascending, with the one kept in use. */
  readonly options: Readonly<Ref<string[]>>
  /** The connection to send: the one kept, the only option, the user's still valid pick, or ''. */
  readonly connectionId: Readonly<Ref<string>>
  /** One connection serves the account: it is taken, and the selector is disabled. */
  readonly autoLinked: Readonly<Ref<boolean>>
  /** Several connections serve the account: the user must pick one. */
  readonly required: Readonly<Ref<boolean>>
  /** A pick is required and none is made: the ticket must not send. */
  readonly missing: Readonly<Ref<boolean>>
  /** The user's pick among the options. */
  pick(connectionId: string): void
}

export function useOrderRouterChoice(account: MaybeRef<string>): OrderRouterChoice {
  const accounts = useTradingAccountStore()
  const brokers = useBrokerConnectionStore()
  const serving = computed(() => accounts.getConnectionIdsForAccount(unref(account)))
  const picked = ref('')
  // The connection in use for the account, whichever way it was chosen. While it is configured
  // it stays in use when it no longer serves the account: a connection that went away is the
  // trader's to replace, not the ticket's. Another account starts afresh.
  const held = ref('')
  const kept = computed(
    () =>
      held.value !== '' &&
      !serving.value.includes(held.value) &&
      brokers.byId(held.value) !== undefined,
  )
  watch(
    () => unref(account),
    () => {
      held.value = ''
    },
    { flush: 'sync' },
  )

  // A pick that no longer serves the account, and is not the connection kept in use, is
  // forgotten, so it cannot come back unasked when its connection serves the account again. The
  // only option taken automatically is no pick.
  watch(
    [serving, kept],
    ([list, keeping]) => {
      if (!list.includes(picked.value) && !(keeping && picked.value === held.value))
        picked.value = ''
    },
    { immediate: true, flush: 'sync' },
  )

  const options = computed(() =>
    kept.value ? [...serving.value, held.value].sort() : serving.value,
  )
  const autoLinked = computed(() => !kept.value && serving.value.length === 1)
  const required = computed(() => options.value.length > 1)
  const connectionId = computed(() => {
    if (kept.value) return held.value
    if (autoLinked.value) return serving.value[0]!
    return required.value && serving.value.includes(picked.value) ? picked.value : ''
  })
  const missing = computed(() => required.value && connectionId.value === '')
  watch(
    connectionId,
    (id) => {
      held.value = id
    },
    { immediate: true, flush: 'sync' },
  )

  function pick(connectionId: string): void {
    const chosen = options.value.includes(connectionId) ? connectionId : ''
    picked.value = chosen
    // Another connection picked in place of the one kept ends the keeping.
    if (chosen !== held.value) held.value = serving.value.includes(chosen) ? chosen : ''
  }

  return { options, connectionId, autoLinked, required, missing, pick }
}

/**
 * A depth panel's account: its own while the store still offers it, else the first account the
 * store offers ('' when none).
 */
export function defaultTicketAccount(current: string, offered: readonly string[]): string {
  return current !== '' && offered.includes(current) ? current : (offered[0] ?? '')
}

/** Keeps `account` on an account the store offers, as the depth panel does. */
export function useDefaultTicketAccount(account: Ref<string>): void {
  const accounts = useTradingAccountStore()
  watch(
    () => accounts.accounts,
    (offered) => {
      account.value = defaultTicketAccount(account.value, offered)
    },
    { immediate: true, flush: 'sync' },
  )
}
