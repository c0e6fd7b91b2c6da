// The signed-in user's broker connections as the back end reports them now (status, saved login,
// accounts), and the commands that connect and disconnect one. A list read for an older sign-in
// is dropped.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invokeCommand } from '@/api'
import type { BrokerConnectionIdRequest, BrokerConnectionRecord } from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'

export const useBrokerConnectionStore = defineStore('broker-connections', () => {
  const connections = ref<BrokerConnectionRecord[]>([])
  const auth = useAuthStore()

  async function load(): Promise<void> {
    const generation = auth.sessionGeneration
    const list = await invokeCommand<'list_broker_connections', BrokerConnectionRecord[]>(
      'list_broker_connections',
    )
    if (generation === auth.sessionGeneration) connections.value = list
  }

  function byId(connectionId: string): BrokerConnectionRecord | undefined {
    return connections.value.find((record) => record.connection_id === connectionId)
  }

  /** Connects; a request id makes the back end tag its login progress events with it. */
  function connect(connectionId: string, requestId?: string): Promise<BrokerConnectionRecord> {
    const req: BrokerConnectionIdRequest =
      requestId === undefined
        ? { connection_id: connectionId }
        : { connection_id: connectionId, request_id: requestId }
    return invokeCommand<'connect_broker_connection', BrokerConnectionRecord>(
      'connect_broker_connection',
      { req },
    )
  }

  function disconnect(connectionId: string): Promise<BrokerConnectionRecord> {
    return invokeCommand<'disconnect_broker_connection', BrokerConnectionRecord>(
      'disconnect_broker_connection',
      { req: { connection_id: connectionId } },
    )
  }

  function clear(): void {
    connections.value = []
  }

  return { connections, load, byId, connect, disconnect, clear }
})
