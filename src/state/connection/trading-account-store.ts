// Every window's copy of the trading accounts the signed-in user's connections serve. Loads may
// overlap: the registry's revision, then the order the loads were started in, decides which
// answer stands, and a generation counter fences every answer across a clear (sign-out, another
// sign-in), so no account of an earlier session comes back.

import { defineStore } from 'pinia'
import { readonly, ref, watch } from 'vue'
import {
  TradingAccountService,
  type TradingAccountSnapshot,
} from '@/application/services/trading_account_services'
import { useAuthStore } from '@/state/auth/auth-store'

/**
 * A snapshot's revision as an integer: a number truncated toward zero, a text parsed (a revision
 * beyond what a number holds exactly may be handed on as a text or a bigint).
 */
export function snapshotRevision(value: number | bigint | string): bigint {
  if (typeof value === 'bigint') return value
  if (typeof value === 'number') return Number.isFinite(value) ? BigInt(Math.trunc(value)) : 0n
  try {
    return BigInt(value.trim())
  } catch {
    return 0n
  }
}

/** Each account id trimmed, blanks and repeats dropped, the first appearance kept in place. */
export function cleanAccountIds(ids: readonly string[]): string[] {
  const seen = new Set<string>()
  const cleaned: string[] = []
  for (const raw of ids) {
    const id = raw.trim()
    if (id === '' || seen.has(id)) continue
    seen.add(id)
    cleaned.push(id)
  }
  return cleaned
}

export const useTradingAccountStore = defineStore('trading-accounts', () => {
  const accounts = ref<string[]>([])
  const accountsByConnection = ref<TradingAccountSnapshot['accounts_by_connection']>({})
  const revision = ref(0n)
  const loading = ref(false)

  let generation = 0
  let nextRequestId = 0
  let latestAppliedRequestId = 0
  // Loads of the current generation not yet answered (read-only outside the store).
  const inFlightCount = ref(0)

  function clear(): void {
    generation += 1
    accounts.value = []
    accountsByConnection.value = {}
    revision.value = 0n
    latestAppliedRequestId = 0
    nextRequestId = 0
    inFlightCount.value = 0
    loading.value = false
  }

  /**
   * Keeps only the given connections and the accounts their users list. When that drops
   * anything, loads still in flight are fenced off (so their answers cannot bring a dropped
   * connection back) while the applied revision stays.
   */
  function retainConnections(connectionIds: readonly string[]): void {
    const keep = new Set(connectionIds)
    const kept: TradingAccountSnapshot['accounts_by_connection'] = {}
    const listed = new Set<string>()
    let droppedConnection = false
    for (const [connectionId, users] of Object.entries(accountsByConnection.value)) {
      if (!keep.has(connectionId)) {
        droppedConnection = true
        continue
      }
      kept[connectionId] = users
      for (const ids of Object.values(users ?? {}))
        for (const id of ids ?? []) listed.add(id.trim())
    }
    const keptAccounts = accounts.value.filter((id) => listed.has(id))
    if (!droppedConnection && keptAccounts.length === accounts.value.length) return
    const applied = revision.value
    clear()
    revision.value = applied
    accountsByConnection.value = kept
    accounts.value = keptAccounts
  }

  /** The connections, ascending, whose users list the account (trimmed); none for a blank id. */
  function getConnectionIdsForAccount(accountId: string): string[] {
    const id = accountId.trim()
    if (id === '') return []
    const connections: string[] = []
    for (const [connectionId, users] of Object.entries(accountsByConnection.value)) {
      if (Object.values(users ?? {}).some((ids) => ids?.includes(id)))
        connections.push(connectionId)
    }
    return connections.sort()
  }

  /**
   * Lists the accounts and applies the answer while it is still the newest. A failure keeps what
   * was applied and is passed on; it is not shown (the sign-in, the session read and the
   * connection list, which load the accounts, go on without them). When the newest load fails
   * and `availableConnectionIds` is given, the connections it no longer names are dropped with
   * the accounts only they served.
   */
  async function load(availableConnectionIds?: () => readonly string[]): Promise<void> {
    const owner = generation
    nextRequestId += 1
    const requestId = nextRequestId
    inFlightCount.value += 1
    loading.value = true
    try {
      const snapshot = await TradingAccountService.listAccounts({ silent: true })
      if (owner !== generation) return
      const answered = snapshotRevision(snapshot.revision)
      if (answered < revision.value) return
      if (answered === revision.value && requestId < latestAppliedRequestId) return
      revision.value = answered
      accounts.value = cleanAccountIds(snapshot.merged_accounts ?? [])
      accountsByConnection.value = snapshot.accounts_by_connection ?? {}
      latestAppliedRequestId = requestId
    } catch (failure) {
      if (owner === generation && requestId === nextRequestId && availableConnectionIds) {
        retainConnections(availableConnectionIds())
      }
      throw failure
    } finally {
      // A retain that dropped something began a new generation: this load is no longer counted.
      if (owner === generation) {
        inFlightCount.value = Math.max(0, inFlightCount.value - 1)
        loading.value = inFlightCount.value > 0
      }
    }
  }

  // A new sign-in, a changed token or a sign-out starts a new session: nothing of the old one
  // stays, and its loads still in flight are dropped.
  watch(() => useAuthStore().sessionGeneration, clear, { flush: 'sync' })

  return {
    accounts,
    accountsByConnection,
    revision,
    loading,
    inFlightCount: readonly(inFlightCount),
    load,
    clear,
    retainConnections,
    getConnectionIdsForAccount,
  }
})
