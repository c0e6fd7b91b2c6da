// The tones of trading activity, and the one place that decides when one plays: heard in the Main
// window only, only while the order alert sound setting is on, and only while what asked still
// counts (a store restarted since gives none). A fill, a rejected order and an order alert that
// timed out each sound once, at most once a second per kind, so that a burst sounds once; while a
// timeout alert stays active its tone comes again every repeat interval, as long as the repeat
// setting is on, and stops when the last such alert ends. One refusal of a new order may reach the
// page twice, seconds apart (its request's alert closed as not sent, then the broker's word that
// the order is rejected): a rejection tone names the orders it is for, and one for orders that
// were each heard already stays silent.
import { watch, type WatchStopHandle } from 'vue'
import { currentWindowLabel } from '@/shell'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'

export type TradeActivitySoundKind = 'fill' | 'rejected' | 'timeout'

/** Where each tone ships among the front end's static files. */
export const TRADE_ACTIVITY_SOUNDS: Readonly<Record<TradeActivitySoundKind, string>> = {
  fill: '/sounds/trade-fill.wav',
  rejected: '/sounds/trade-rejected.wav',
  timeout: '/sounds/order-alert.wav',
}

/** The least time between two tones of one kind, a timeout alert's repeat aside. */
export const TRADE_ACTIVITY_SOUND_GAP_MS = 1000

/** A new order a rejection tone is for: its client order id, and its connection where known. */
export interface RefusedOrder {
  connectionId: string | null
  clientOrderId: string
}

/** How many refused orders are remembered as heard: far more than come within seconds. */
const HEARD_REFUSALS_KEPT = 500

const players = new Map<TradeActivitySoundKind, HTMLAudioElement>()
const lastPlayedAt = new Map<TradeActivitySoundKind, number>()
// The refused orders heard, oldest first.
const heardRefusals: RefusedOrder[] = []

// One order when the ids are the same and the connections are, or one side does not know its
// own (an alert of a request that named none).
function sameOrder(a: RefusedOrder, b: RefusedOrder): boolean {
  return (
    a.clientOrderId === b.clientOrderId &&
    (a.connectionId === null || b.connectionId === null || a.connectionId === b.connectionId)
  )
}

// Whether every order of `refused` was heard already; those that were not are heard from now. An
// order without an id is never known again.
function heardBefore(refused: readonly RefusedOrder[]): boolean {
  const fresh = refused.filter(
    (order) =>
      order.clientOrderId === '' || !heardRefusals.some((heard) => sameOrder(heard, order)),
  )
  heardRefusals.push(...fresh.filter((order) => order.clientOrderId !== ''))
  heardRefusals.splice(0, Math.max(0, heardRefusals.length - HEARD_REFUSALS_KEPT))
  return fresh.length === 0
}

// One element per kind, kept (hidden) in the document and started again for every tone: the file
// is loaded once.
function playerOf(kind: TradeActivitySoundKind): HTMLAudioElement {
  let player = players.get(kind)
  if (player === undefined) {
    player = document.createElement('audio')
    player.preload = 'auto'
    player.hidden = true
    player.dataset.tradeActivitySound = kind
    player.src = new URL(TRADE_ACTIVITY_SOUNDS[kind].slice(1), document.baseURI).href
    document.body.append(player)
    players.set(kind, player)
  }
  return player
}

function heardHere(): boolean {
  return typeof document !== 'undefined' && currentWindowLabel() === 'main'
}

function start(kind: TradeActivitySoundKind): void {
  lastPlayedAt.set(kind, performance.now())
  const player = playerOf(kind)
  player.currentTime = 0
  // A page may not play before the user has used it: the tone is then not heard, which is all.
  void player.play()?.catch(() => undefined)
}

/**
 * Plays the tone of `kind` once, when the rules above let it and `stillCurrent()` holds. A
 * rejection tone for `refused` orders (each heard by this tone or one within its second) stays
 * silent when every one of them was heard before; without any it is for orders unnamed.
 */
export function playTradeActivitySound(
  kind: TradeActivitySoundKind,
  stillCurrent: () => boolean,
  refused?: readonly RefusedOrder[],
): void {
  if (!heardHere()) return
  if (!useAppSettingsStore().orderAlertSoundEnabled || !stillCurrent()) return
  if (kind === 'rejected' && refused !== undefined && refused.length > 0 && heardBefore(refused))
    return
  const last = lastPlayedAt.get(kind)
  if (last !== undefined && performance.now() - last < TRADE_ACTIVITY_SOUND_GAP_MS) return
  start(kind)
}

// The repeat of the timeout tone while an alert is active: one timer, set again after each turn
// for the interval the setting gives then, and from now when the interval changes.
interface TimeoutRepeat {
  stillCurrent: () => boolean
  timer: ReturnType<typeof setTimeout> | undefined
  stopWatching: WatchStopHandle
}
let repeat: TimeoutRepeat | undefined

function endTimeoutRepeat(): void {
  if (repeat === undefined) return
  clearTimeout(repeat.timer)
  repeat.stopWatching()
  repeat = undefined
}

function scheduleTimeoutRepeat(held: TimeoutRepeat): void {
  clearTimeout(held.timer)
  const settings = useAppSettingsStore()
  held.timer = setTimeout(() => {
    if (repeat !== held) return
    if (!held.stillCurrent()) {
      endTimeoutRepeat()
      return
    }
    // The repeat keeps its own clock: the one-second gap is for bursts of one-time tones.
    if (settings.orderAlertSoundEnabled && settings.orderAlertSoundRepeatEnabled) start('timeout')
    scheduleTimeoutRepeat(held)
  }, settings.orderAlertSoundRepeatIntervalSeconds * 1000)
}

/**
 * Says whether an order alert that timed out is active now (`stillCurrent`: whether the caller's
 * view still counts, as above). While one is, the timeout tone repeats every repeat interval from
 * the first such call; it stops at the first call without one.
 */
export function holdTimeoutAlarm(active: boolean, stillCurrent: () => boolean): void {
  if (!active || !heardHere()) {
    endTimeoutRepeat()
    return
  }
  if (repeat !== undefined) {
    repeat.stillCurrent = stillCurrent
    return
  }
  const settings = useAppSettingsStore()
  const held: TimeoutRepeat = { stillCurrent, timer: undefined, stopWatching: () => {} }
  repeat = held
  held.stopWatching = watch(
    () => settings.orderAlertSoundRepeatIntervalSeconds,
    () => scheduleTimeoutRepeat(held),
  )
  scheduleTimeoutRepeat(held)
}
