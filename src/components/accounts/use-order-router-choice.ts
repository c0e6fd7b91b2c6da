// The connection ("router") an order ticket sends an order through. The account alone routes an
// order, but an account that several connections serve reaches the back end only with the
// connection the user picked; one that a single connection serves takes it without asking. A
// connection in use that stops serving the account (it disconnected) stays the ticket's, shown
// with its state, rather than giving way to another broker unasked.

import { computed, ref, unref, watch, type MaybeRef, type Ref } from 'vue'
import {
  instrumentMarketDataConnection,
  type InstrumentConnection,
} from '@/application/marketdata/instrument-connection'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { useMarketDataProviderStore } from '@/state/market-data/market-data-provider-store'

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

/**
 * The router of a ticket that sends the account's orders through the connections serving it;
 * with `only`, through that one connection alone (null: none, while it cannot be told which).
 */
export function useOrderRouterChoice(
  account: MaybeRef<string>,
  only?: MaybeRef<string | null | undefined>,
): OrderRouterChoice {
  const accounts = useTradingAccountStore()
  const brokers = useBrokerConnectionStore()
  const serving = computed(() => {
    const all = accounts.getConnectionIdsForAccount(unref(account))
    const one = unref(only)
    return one === undefined ? all : all.filter((id) => id === one)
  })
  const picked = ref('')
  // The connection in use for the account, whichever way it was chosen. While it is configured
  // it stays in use when it no longer serves the account: a connection that went away is the
  // trader's to replace, not the ticket's. Another account, or another connection the ticket must
  // send through, starts afresh.
  const held = ref('')
  const kept = computed(() => {
    const one = unref(only)
    return (
      held.value !== '' &&
      (one === undefined || one === held.value) &&
      !serving.value.includes(held.value) &&
      brokers.byId(held.value) !== undefined
    )
  })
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
      // The one connection the ticket had to send through stands as its pick once any serving
      // connection may be chosen again (the ladder's instrument cleared).
      if (id !== '' && unref(only) !== undefined) picked.value = id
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

/**
 * The accounts a connection's users list, each once, in the registry's order: as the router
 * matches them (`getConnectionIdsForAccount`), so that each one routes through the connection.
 */
export function connectionAccounts(
  byConnection: Partial<Record<string, Partial<Record<string, string[]>>>>,
  connectionId: string,
): string[] {
  const listed: string[] = []
  for (const ids of Object.values(byConnection[connectionId] ?? {}))
    for (const id of ids ?? []) if (id.trim() !== '' && !listed.includes(id)) listed.push(id)
  return listed
}

/**
 * The account of a ticket that trades its instrument through the instrument's own connection:
 * its own while that connection lists it, else the first that connection lists (its own while
 * the connection lists none yet). Without an instrument, the first offered as `defaultTicketAccount`
 * has it; while the instrument's connection cannot be told, its own, never one put in its place.
 */
export function instrumentTicketAccount(
  current: string,
  connection: InstrumentConnection,
  offered: readonly string[],
  byConnection: Partial<Record<string, Partial<Record<string, string[]>>>>,
): string {
  if (connection.kind === 'none') return defaultTicketAccount(current, offered)
  if (connection.kind !== 'known') return current
  const listed = connectionAccounts(byConnection, connection.connectionId)
  if (listed.length === 0 || listed.includes(current)) return current
  return listed[0]!
}

export interface InstrumentTicketRoute {
  /** The instrument's connection, as far as the window can tell it. */
  readonly connection: Readonly<Ref<InstrumentConnection>>
  /** The accounts to offer: the instrument's connection's, else every one the store offers. */
  readonly accounts: Readonly<Ref<readonly string[]>>
  readonly router: OrderRouterChoice
}

/**
 * A depth panel's account and router, chosen for its instrument: an order goes to the broker
 * whose market data the panel shows (the connection the back end routes the instrument's prices
 * to), never through another broker that happens to serve an account of the same name or the
 * window group's last account. Both are derived again whenever the instrument's connection may
 * have moved (the window's catalogue read again, a provider chosen), as at a change of
 * instrument. Keeps `account` on its choice.
 */
export function useInstrumentTicketRoute(
  account: Ref<string>,
  instrument: Readonly<Ref<string | null>>,
): InstrumentTicketRoute {
  const accounts = useTradingAccountStore()
  const catalogue = useCatalogStore()
  const providers = useMarketDataProviderStore()
  // The product providers name a catalogue contract's connection; read once the panel stands.
  providers.start()
  const connection = computed(() =>
    instrumentMarketDataConnection(instrument.value, catalogue.catalog, {
      adapters: providers.providers,
      products: providers.products,
    }),
  )
  const offered = computed<readonly string[]>(() => {
    const now = connection.value
    const listed =
      now.kind === 'known'
        ? connectionAccounts(accounts.accountsByConnection, now.connectionId)
        : []
    return listed.length > 0 ? listed : accounts.accounts
  })
  watch(
    [connection, () => accounts.accountsByConnection, () => accounts.accounts, account],
    ([now, byConnection, all, current]) => {
      const next = instrumentTicketAccount(current, now, all, byConnection)
      if (next !== current) account.value = next
    },
    { immediate: true, flush: 'sync' },
  )
  // An instrument's orders go through its connection alone, and through none while that cannot
  // be told (the catalogue not read yet, or no live provider known to list it): another broker
  // that happens to serve the account would trade it at prices read from a book it does not show.
  const only = computed(() => {
    const now = connection.value
    if (now.kind === 'known') return now.connectionId
    return now.kind === 'none' ? undefined : null
  })
  return { connection, accounts: offered, router: useOrderRouterChoice(account, only) }
}
