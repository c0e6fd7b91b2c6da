// The window's view of the back end's order alerts, as far as its tones need them: for every alert
// the newest change by `seq` and whether it is active (an order request whose update did not come
// by its deadline, not yet acknowledged or resolved). The snapshot is read once; changes pushed
// while it is read are held and applied after it. An alert a push turns active sounds the timeout
// tone once; while any alert is active the tone repeats (`holdTimeoutAlarm`), and it stops when
// the last one ends.
import { defineStore } from 'pinia'
import { holdTimeoutAlarm, playTradeActivitySound } from '@/application/orders/trade-activity-sound'
import { OrderAlertEvents, OrderAlertService } from '@/application/services/order_services'
import type { OrderAlertSnapshot, OrderAlertWithSeq } from '@/shared/events.generated'

export const useOrderAlertStore = defineStore('order-alerts', () => {
  const seqById = new Map<string, number>()
  const activeIds = new Set<string>()

  let generation = 0
  let hydrating = false
  let held: OrderAlertWithSeq[] = []
  let started = false
  let starting: Promise<void> | null = null
  let unsubscribe: (() => void) | undefined

  // The changes taken in; whether one turned an alert active that was not known active.
  function take(changes: readonly OrderAlertWithSeq[]): boolean {
    let turnedActive = false
    for (const { seq, alert } of changes) {
      const known = seqById.get(alert.alertId)
      if (known !== undefined && known >= seq) continue
      seqById.set(alert.alertId, seq)
      if (alert.status === 'active') {
        if (!activeIds.has(alert.alertId)) turnedActive = true
        activeIds.add(alert.alertId)
      } else {
        activeIds.delete(alert.alertId)
      }
    }
    return turnedActive
  }

  function sound(turnedActive: boolean, owner: number): void {
    const current = () => owner === generation
    if (turnedActive) playTradeActivitySound('timeout', current)
    holdTimeoutAlarm(activeIds.size > 0, current)
  }

  function applySnapshot(snapshot: OrderAlertSnapshot, owner: number): void {
    // Alerts already active when the window looks: their tone comes with the repeat, not at once.
    take(snapshot.alerts)
    sound(false, owner)
  }

  function stop(): void {
    generation += 1
    unsubscribe?.()
    unsubscribe = undefined
    held = []
    hydrating = false
    seqById.clear()
    activeIds.clear()
    holdTimeoutAlarm(false, () => false)
    started = false
    starting = null
  }

  async function run(owner: number): Promise<void> {
    hydrating = true
    unsubscribe = OrderAlertEvents.alerts((change) => {
      if (owner !== generation) return
      if (hydrating) held.push(change)
      else sound(take([change]), owner)
    })
    let snapshot: OrderAlertSnapshot
    try {
      snapshot = await OrderAlertService.loadOrderAlertSnapshot()
    } catch (failure) {
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) return
    applySnapshot(snapshot, owner)
    hydrating = false
    const replay = held
    held = []
    sound(take(replay), owner)
    started = true
  }

  /** Starts the store once; a call while it runs or is started waits for the same start. */
  function ensureStarted(): Promise<void> {
    if (started) return Promise.resolve()
    starting ??= run(generation).catch((failure: unknown) => {
      starting = null
      throw failure
    })
    return starting
  }

  return { ensureStarted, stop }
})
