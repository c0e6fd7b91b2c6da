// The signed-in user's broker connections as the back end reports them now (status, saved login,
// accounts), and the commands that connect and disconnect one. A list read for an older sign-in
// is dropped. Every window reads the list and the trading accounts again when the back end
// announces a change of the adapters (a connect, a disconnect, a lost worker, a retirement) and
// when the page's channel reconnects (announcements in between were lost), whichever panels it
// shows, so that no window offers accounts of the connections as they were when it opened. Once
// followed, the list is also read again on each move of a connection's websocket status, so what
// the page shows never stays "connected" after the broker went; a connection that was connected
// and is now lost is told to the handlers of `onConnectionLost`.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invokeCommand } from '@/api'
import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  type BrokerConnectionIdRequest,
  type BrokerConnectionRecord,
  type WsEvent,
} from '@/shared/events.generated'
import { listen, onShellReconnected } from '@/shell'
import { useAuthStore } from '@/state/auth/auth-store'
import { useTradingAccountStore } from './trading-account-store'

/** The topic of the connections' websocket status ("trade-ws-status") and ping statistics. */
export const WS_TELEMETRY_TOPIC = 'trade:ws:telemetry'

/**
 * The connections of `next` that `previous` showed connected and that are now lost: failed, or
 * disconnected while still enabled (a disconnect the user asked for disables the connection).
 */
export function lostConnections(
  previous: readonly BrokerConnectionRecord[],
  next: readonly BrokerConnectionRecord[],
): BrokerConnectionRecord[] {
  return next.filter((record) => {
    const before = previous.find((old) => old.connection_id === record.connection_id)
    if (before?.status !== 'connected') return false
    return record.status === 'failed' || (record.status === 'disconnected' && record.enabled)
  })
}

/** The ids, ascending, of the connections that are enabled and connected: the usable ones. */
export function connectedConnectionIds(records: readonly BrokerConnectionRecord[]): string[] {
  return records
    .filter((record) => record.enabled && record.status === 'connected')
    .map((record) => record.connection_id)
    .sort()
}

export const useBrokerConnectionStore = defineStore('broker-connections', () => {
  const connections = ref<BrokerConnectionRecord[]>([])
  const auth = useAuthStore()

  const lostHandlers = new Set<(record: BrokerConnectionRecord) => void>()
  // The connections lost while connected, until the user connects or disconnects them or they
  // are connected again: the adapter card says so, in place of the failed load the worker's end
  // leaves behind, after the notice has closed.
  const lostIds = ref(new Set<string>())

  function replace(list: BrokerConnectionRecord[]): void {
    const lost = lostConnections(connections.value, list)
    connections.value = list
    const stillLost = new Set(
      [...lostIds.value].filter((id) =>
        list.some((record) => record.connection_id === id && record.status !== 'connected'),
      ),
    )
    for (const record of lost) stillLost.add(record.connection_id)
    lostIds.value = stillLost
    for (const record of lost) {
      for (const handler of [...lostHandlers]) {
        try {
          handler(record)
        } catch (failure) {
          console.error('[connections] a lost-connection handler failed', failure)
        }
      }
    }
  }

  async function load(options: { silent?: boolean } = {}): Promise<void> {
    const generation = auth.sessionGeneration
    const list = await invokeCommand<'list_broker_connections', BrokerConnectionRecord[]>(
      'list_broker_connections',
      undefined,
      options.silent === true ? { silent: true } : undefined,
    )
    if (generation === auth.sessionGeneration) replace(list)
  }

  // Announcements come in bursts (every reconnect attempt is one): one read at a time, and one
  // more after it when any came meanwhile. A read for a change of the connections themselves
  // (an announced adapter change, a connect or disconnect applied) then reads the trading
  // accounts too, which drop a connection no longer usable if their read fails; neither when the
  // session changed meanwhile. Failures are logged: the next announcement reads again.
  let reading: Promise<void> | null = null
  let readAgain = false
  let accountsAgain = false
  function reread(withAccounts = false): void {
    if (!auth.isAuthenticated) return
    if (reading !== null) {
      readAgain = true
      accountsAgain ||= withAccounts
      return
    }
    const generation = auth.sessionGeneration
    reading = load({ silent: true })
      .then(async () => {
        if (!withAccounts || generation !== auth.sessionGeneration) return
        await useTradingAccountStore().load(() => connectedConnectionIds(connections.value))
      })
      .catch((failure: unknown) => console.warn('[connections] could not read the list', failure))
      .finally(() => {
        reading = null
        if (readAgain) {
          const accounts = accountsAgain
          readAgain = false
          accountsAgain = false
          reread(accounts)
        }
      })
  }

  /** Reads the connections, then the trading accounts they serve. */
  function refreshProjection(): void {
    reread(true)
  }

  // Listeners the page holds once however many hold them: each hold gives the holder's stop, and
  // the last stop ends them.
  function shared(open: () => ((() => void) | undefined)[]): () => () => void {
    let holders = 0
    let unlisten: (() => void)[] = []
    return () => {
      holders += 1
      if (holders === 1) unlisten = open().filter((stop) => stop !== undefined)
      let stopped = false
      return () => {
        if (stopped) return
        stopped = true
        holders -= 1
        if (holders > 0) return
        for (const stop of unlisten) stop()
        unlisten = []
      }
    }
  }
  const holdAdapterChanges = shared(() => [
    listen(ADAPTER_MANAGEMENT_CHANGED_EVENT, refreshProjection),
    onShellReconnected(refreshProjection),
  ])
  const holdStatusChanges = shared(() => [
    listen<WsEvent>(WS_TELEMETRY_TOPIC, ({ payload }) => {
      if (payload?.kind === 'trade-ws-status') reread()
    }),
  ])

  /**
   * Reads the list and the trading accounts again on each announced change of the adapters and
   * each reconnection of the page's channel, while someone is signed in, until the returned stop.
   * Every window does so from its start: its accounts (the order import's, say) follow a connect
   * made in another window.
   */
  function followAdapterChanges(): () => void {
    return holdAdapterChanges()
  }

  /**
   * Follows the back end's announcements of connection changes, the websocket status's too (and
   * reads the list now), until the returned stop; the page listens once however many follow.
   */
  function follow(): () => void {
    const stops = [holdAdapterChanges(), holdStatusChanges()]
    reread()
    return () => {
      for (const stop of stops) stop()
    }
  }

  /** Calls `handler` with each connection that was connected and is lost; returns its removal. */
  function onConnectionLost(handler: (record: BrokerConnectionRecord) => void): () => void {
    lostHandlers.add(handler)
    return () => lostHandlers.delete(handler)
  }

  /** Whether the connection was lost and the user has not connected or disconnected it since. */
  function isLost(connectionId: string): boolean {
    return lostIds.value.has(connectionId)
  }

  function forgetLoss(connectionId: string): void {
    if (!lostIds.value.has(connectionId)) return
    const rest = new Set(lostIds.value)
    rest.delete(connectionId)
    lostIds.value = rest
  }

  function byId(connectionId: string): BrokerConnectionRecord | undefined {
    return connections.value.find((record) => record.connection_id === connectionId)
  }

  /**
   * Connects; a request id makes the back end tag its login progress events with it. Afterwards,
   * also after a failure (which may have changed the connection's state), the list and the
   * trading accounts are read again.
   */
  function connect(connectionId: string, requestId?: string): Promise<BrokerConnectionRecord> {
    forgetLoss(connectionId)
    const req: BrokerConnectionIdRequest =
      requestId === undefined
        ? { connection_id: connectionId }
        : { connection_id: connectionId, request_id: requestId }
    return invokeCommand<'connect_broker_connection', BrokerConnectionRecord>(
      'connect_broker_connection',
      { req },
    ).finally(refreshProjection)
  }

  /** Disconnects; afterwards the list and the trading accounts are read again. */
  function disconnect(connectionId: string): Promise<BrokerConnectionRecord> {
    forgetLoss(connectionId)
    return invokeCommand<'disconnect_broker_connection', BrokerConnectionRecord>(
      'disconnect_broker_connection',
      { req: { connection_id: connectionId } },
    ).finally(refreshProjection)
  }

  function clear(): void {
    connections.value = []
    lostIds.value = new Set()
  }

  return {
    connections,
    load,
    byId,
    isLost,
    connect,
    disconnect,
    clear,
    reread,
    refreshProjection,
    followAdapterChanges,
    follow,
    onConnectionLost,
  }
})
