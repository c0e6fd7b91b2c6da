// The tones of trading activity, and the one place that decides when one plays: heard in the Main
// window only, only while the order alert sound setting is on, and only while what asked still
// counts (a store restarted since gives none). A fill, a rejected order and an order alert that
// timed out each sound once, at most once a second per kind, so that a burst sounds once; while a
// timeout alert stays active its tone comes again every repeat interval, as long as the repeat
// setting is on, and stops when the last such alert ends.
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

const players = new Map<TradeActivitySoundKind, HTMLAudioElement>()
const lastPlayedAt = new Map<TradeActivitySoundKind, number>()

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

/** Plays the tone of `kind` once, when the rules above let it and `stillCurrent()` holds. */
export function playTradeActivitySound(
  kind: TradeActivitySoundKind,
  stillCurrent: () => boolean,
): void {
  if (!heardHere()) return
  if (!useAppSettingsStore().orderAlertSoundEnabled || !stillCurrent()) return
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
