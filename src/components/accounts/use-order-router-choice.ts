// The connection ("router") an order ticket sends an order through. The account alone routes an
// order, but an account that several connections serve reaches the back end only with the
// connection the user picked; one that a single connection serves takes it without asking.

import { computed, ref, unref, watch, type MaybeRef, type Ref } from 'vue'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'

export interface OrderRouterChoice {
  /** The connections that serve the ticket's account, ascending. */
  readonly options: Readonly<Ref<string[]>>
  /** The connection to send: the only option, the user's still valid pick, or ''. */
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
  const options = computed(() => accounts.getConnectionIdsForAccount(unref(account)))
  const picked = ref('')

  // A pick that no longer serves the account is forgotten, so it cannot come back unasked when
  // its connection serves the account again. The only option taken automatically is no pick.
  watch(
    options,
    (list) => {
      if (!list.includes(picked.value)) picked.value = ''
    },
    { immediate: true, flush: 'sync' },
  )

  const autoLinked = computed(() => options.value.length === 1)
  const required = computed(() => options.value.length > 1)
  const connectionId = computed(() => {
    if (autoLinked.value) return options.value[0]!
    return required.value ? picked.value : ''
  })
  const missing = computed(() => required.value && connectionId.value === '')

  function pick(connectionId: string): void {
    picked.value = options.value.includes(connectionId) ? connectionId : ''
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
