// The window's view of the back end's order alerts, as far as its tones need them: for every alert
// the newest change by `seq` and whether it is active (an order request whose update did not come
// by its deadline, not yet acknowledged or resolved). The snapshot is read at the start and again
// after a reconnection of the page's channel (whose pushes in between were lost); changes pushed
// while it is read are held and applied after it. The alerts known, the listener and the alarm
// stay while a read after a reconnection is under way and when it fails (it is then tried again:
// snapshot-reread). An alert a push turns active sounds the timeout tone once; while any alert is
// active the tone repeats (`holdTimeoutAlarm`), and it stops when the last one ends. An alert a
// push closes as "send_failed" sounds the rejection tone once: its request was refused (by the
// worker, or by the broker in its answer) or never went. The tone names the new order such an
// alert was for, so that the broker's later word that this order is rejected sounds nothing more
// in the order store (one refusal, one tone).
import { defineStore } from 'pinia'
import {
  holdTimeoutAlarm,
  playTradeActivitySound,
  type RefusedOrder,
} from '@/application/orders/trade-activity-sound'
import { OrderAlertEvents, OrderAlertService } from '@/application/services/order_services'
import type { OrderAlertSnapshot, OrderAlertWithSeq } from '@/shared/events.generated'
import { onShellReconnected } from '@/shell'
import { snapshotReread } from '@/state/snapshot-reread'

export const useOrderAlertStore = defineStore('order-alerts', () => {
  const seqById = new Map<string, number>()
  const activeIds = new Set<string>()

  let generation = 0
  let hydrating = false
  let held: OrderAlertWithSeq[] = []
  let started = false
  let starting: Promise<void> | null = null
  let unsubscribe: (() => void) | undefined
  let stopReconnected: (() => void) | undefined

  interface Taken {
    // A change turned an alert active that was not known active.
    turnedActive: boolean
    // The alerts a change closed as a failed send (a closed alert changes no more): the new
    // orders they were for, null for any other request.
    refused: (RefusedOrder | null)[]
  }

  // The changes taken in, and what they did.
  function take(changes: readonly OrderAlertWithSeq[]): Taken {
    const taken: Taken = { turnedActive: false, refused: [] }
    for (const { seq, alert } of changes) {
      const known = seqById.get(alert.alertId)
      if (known !== undefined && known >= seq) continue
      seqById.set(alert.alertId, seq)
      if (alert.status === 'resolved' && alert.resolveReason === 'send_failed')
        taken.refused.push(
          alert.action === 'submit' && alert.clientOrderId
            ? { connectionId: alert.connectionId || null, clientOrderId: alert.clientOrderId }
            : null,
        )
      if (alert.status === 'active') {
        if (!activeIds.has(alert.alertId)) taken.turnedActive = true
        activeIds.add(alert.alertId)
      } else {
        activeIds.delete(alert.alertId)
      }
    }
    return taken
  }

  function sound(taken: Taken, owner: number): void {
    const current = () => owner === generation
    // A refusal of a cancel or an amend rejects no order: its tone names none.
    if (taken.refused.length > 0)
      playTradeActivitySound(
        'rejected',
        current,
        taken.refused.includes(null) ? undefined : (taken.refused as RefusedOrder[]),
      )
    if (taken.turnedActive) playTradeActivitySound('timeout', current)
    holdTimeoutAlarm(activeIds.size > 0, current)
  }

  function applySnapshot(snapshot: OrderAlertSnapshot, owner: number): void {
    // Alerts already active when the window looks: their tone comes with the repeat, not at once;
    // refusals already closed sound nothing.
    take(snapshot.alerts)
    sound({ turnedActive: false, refused: [] }, owner)
  }

  // The changes held while a snapshot was read, applied now.
  function release(): void {
    hydrating = false
    const replay = held
    held = []
    sound(take(replay), generation)
  }

  const reread = snapshotReread<OrderAlertSnapshot>({
    name: 'order-alerts',
    read: (silent) => OrderAlertService.loadOrderAlertSnapshot({ silent }),
    hold: () => {
      hydrating = true
    },
    applied: (snapshot) => {
      seqById.clear()
      activeIds.clear()
      applySnapshot(snapshot, generation)
      release()
    },
    failed: release,
  })

  function reconnected(owner: number): void {
    if (owner === generation) reread.reconnected()
  }

  function stop(): void {
    generation += 1
    reread.cancel()
    unsubscribe?.()
    unsubscribe = undefined
    stopReconnected?.()
    stopReconnected = undefined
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
    stopReconnected = onShellReconnected(() => reconnected(owner))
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
    release()
    started = true
    reread.started()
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
