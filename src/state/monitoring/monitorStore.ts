// The window's monitoring store: the one copy of the back end's monitoring snapshot in this web
// view and the only caller of the monitoring commands. It holds data only while something uses it:
// the first `acquire` starts it (listen, then fetch), the last release empties it and voids every
// reply still on its way (the generation). Snapshots are taken by their revision alone, so an
// event, a mutation's reply and the first fetch can arrive in any order and the newest wins; the
// events that arrive while the first fetch is under way are held back and the newest of them is
// applied after it, so the window never shows an older state than one it has seen. A reconnection
// of the page's channel, whose pushes in between were lost, reads the snapshot again.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { fetchMonitorHistory, fetchMonitorSnapshot, mutateMonitor } from '@/api/monitor_cm'
import {
  monitorCategory,
  monitorContractLabel,
  monitorRuleContracts,
  type MonitorCategory,
} from '@/components/monitoring/monitorPresentation'
import type {
  FrontendEvent,
  MonitorAlert,
  MonitorHistoryPage,
  MonitorHistoryQuery,
  MonitorMutation,
  MonitorSnapshot,
} from '@/shared/events.generated'
import { MONITOR_LIMITS } from '@/shared/monitoring'
import { listen, onShellReconnected } from '@/shell'

export const MONITORING_TOPIC = 'frontend:monitoring'

/** Told of the alerts that became active and are not acknowledged, in the back end's order. */
export type MonitorNotifier = (alerts: MonitorAlert[]) => void

/** Per category of a contract's rules: how many are enabled, and whether one has an active alert. */
export interface MonitorTypeMark {
  enabled: number
  active: boolean
}
export type MonitorTypesOfContract = Partial<Record<MonitorCategory, MonitorTypeMark>>

export function emptyMonitorSnapshot(): MonitorSnapshot {
  return {
    revision: 0,
    configRevision: 0,
    historyRevision: 0,
    retentionDays: MONITOR_LIMITS.retentionDefaultDays,
    ready: false,
    rows: [],
    alerts: [],
    activeAlerts: [],
    storageError: null,
  }
}

/** The contract labels and condition contracts of the active alerts, blanks left out. */
export function activeAlertContracts(alerts: readonly MonitorAlert[]): Set<string> {
  const contracts = new Set<string>()
  for (const alert of alerts)
    for (const contract of [
      monitorContractLabel(alert.condition),
      ...monitorRuleContracts(alert.condition),
    ])
      if (contract !== '') contracts.add(contract)
  return contracts
}

/** Per contract label, the enabled rules of each category; paused and unlabelled rules left out. */
export function monitorTypesOf(snapshot: MonitorSnapshot): Map<string, MonitorTypesOfContract> {
  const activeRules = new Set(snapshot.activeAlerts.map((alert) => alert.ruleId))
  const byContract = new Map<string, MonitorTypesOfContract>()
  for (const { rule } of snapshot.rows) {
    const label = monitorContractLabel(rule)
    if (!rule.enabled || label === '') continue
    const types = byContract.get(label) ?? {}
    const category = monitorCategory(rule)
    const mark = types[category] ?? { enabled: 0, active: false }
    mark.enabled += 1
    mark.active ||= activeRules.has(rule.id)
    types[category] = mark
    byContract.set(label, types)
  }
  return byContract
}

export const useMonitorStore = defineStore('monitoring', () => {
  const snapshot = shallowRef<MonitorSnapshot>(emptyMonitorSnapshot())
  const failed = ref(false)
  const busy = ref(false)
  const consumers = ref(0)
  const generation = ref(0)
  let unlisten: (() => void) | undefined
  let stopReconnected: (() => void) | undefined
  let starting: Promise<void> | null = null
  // One entry per acquire, so one function acquired twice is told once per acquire and released
  // once per release.
  const notifiers = new Set<{ notify: MonitorNotifier }>()

  const activeContracts = computed(() => activeAlertContracts(snapshot.value.activeAlerts))
  const monitorTypesByContract = computed(() => monitorTypesOf(snapshot.value))

  /** Holds `next` when it is newer than the held snapshot; tells the notifiers of new alerts. */
  function apply(next: MonitorSnapshot, notify = true): boolean {
    if (next.revision <= snapshot.value.revision) return false
    const held = new Set(snapshot.value.activeAlerts.map((alert) => alert.id))
    snapshot.value = next
    if (!notify) return true
    const fresh = next.activeAlerts.filter((alert) => !held.has(alert.id) && !alert.acknowledged)
    if (fresh.length > 0)
      for (const entry of [...notifiers]) {
        try {
          entry.notify(fresh)
        } catch (failure) {
          console.error('[MonitorStore] a notifier failed', failure)
        }
      }
    return true
  }

  function start(): Promise<void> {
    if (starting !== null) return starting
    const own = generation.value
    failed.value = false
    starting = (async () => {
      let hydrating = true
      let heldBack: MonitorSnapshot | null = null
      const stop = listen<FrontendEvent>(MONITORING_TOPIC, (event) => {
        const payload = event.payload
        if (own !== generation.value || payload?.kind !== 'monitor-updated') return
        if (!hydrating) {
          apply(payload.snapshot)
          return
        }
        if (heldBack === null || payload.snapshot.revision > heldBack.revision)
          heldBack = payload.snapshot
      })
      if (own !== generation.value) {
        stop?.()
        return
      }
      unlisten = stop
      stopReconnected = onShellReconnected(() => {
        if (own !== generation.value || hydrating) return
        fetchMonitorSnapshot({ silent: true }).then(
          (next) => {
            if (own === generation.value) apply(next)
          },
          (failure: unknown) =>
            console.warn('[MonitorStore] the monitoring snapshot could not be read again', failure),
        )
      })
      try {
        // A failed start is shown where monitoring is on screen (the panel's banner with its
        // Retry), not as a notice in every window that only holds the store for its marks.
        const first = await fetchMonitorSnapshot({ silent: true })
        if (own !== generation.value) return
        apply(first, false)
        if (heldBack !== null) apply(heldBack)
        hydrating = false
      } catch (failure) {
        if (own !== generation.value) return
        console.warn('[MonitorStore] the monitoring snapshot could not be read', failure)
        unlisten?.()
        unlisten = undefined
        stopReconnected?.()
        stopReconnected = undefined
        failed.value = true
      }
    })()
    return starting
  }

  function reset(): void {
    generation.value += 1
    unlisten?.()
    unlisten = undefined
    stopReconnected?.()
    stopReconnected = undefined
    starting = null
    snapshot.value = emptyMonitorSnapshot()
    busy.value = false
    failed.value = false
    notifiers.clear()
    consumers.value = 0
  }

  /** Registers a consumer (and its notifier) and starts the store; the release works once. */
  function acquire(notifier?: MonitorNotifier): () => void {
    const own = generation.value
    const entry = notifier === undefined ? undefined : { notify: notifier }
    if (entry) notifiers.add(entry)
    consumers.value += 1
    void start()
    let released = false
    return () => {
      if (released || own !== generation.value) return
      released = true
      if (entry) notifiers.delete(entry)
      consumers.value -= 1
      if (consumers.value <= 0) reset()
    }
  }

  /** Starts again after a failed start; a store that did not fail keeps its start. */
  function retry(): Promise<void> {
    if (consumers.value === 0) return Promise.resolve()
    if (failed.value) starting = null
    return start()
  }

  /**
   * Sends one change against the revision the caller saw (the held one by default). True when
   * its reply was taken; false when another change is in flight or the store was emptied since.
   * A refusal is shown by the command layer and rethrown.
   */
  async function mutate(
    mutation: MonitorMutation,
    expectedRevision: number = snapshot.value.configRevision,
  ): Promise<boolean> {
    if (busy.value) return false
    const own = generation.value
    busy.value = true
    try {
      const next = await mutateMonitor(expectedRevision, mutation)
      if (own !== generation.value) return false
      apply(next)
      return true
    } finally {
      if (own === generation.value) busy.value = false
    }
  }

  /** Resets the active alerts of a contract, or all of them. */
  function stopAlerts(contract?: string | null): Promise<boolean> {
    return mutate({ kind: 'stop_alerts', contract_id: contract ?? null })
  }

  function history(query: MonitorHistoryQuery): Promise<MonitorHistoryPage> {
    return fetchMonitorHistory(query)
  }

  return {
    snapshot,
    failed,
    busy,
    consumers,
    generation,
    activeContracts,
    monitorTypesByContract,
    apply,
    acquire,
    retry,
    mutate,
    stopAlerts,
    history,
  }
})
