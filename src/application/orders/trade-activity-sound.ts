// The short tones of trading activity (a fill, a rejected order): heard in the Main window only,
// only while the order alert sound setting is on, and at most once a second per kind, so that a
// burst of fills sounds once. The caller says whether what asked for the tone still counts when it
// would play (a store restarted since gives none).
import { currentWindowLabel } from '@/shell'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'

export type TradeActivitySoundKind = 'fill' | 'rejected'

/** Where each tone ships among the front end's static files. */
export const TRADE_ACTIVITY_SOUNDS: Readonly<Record<TradeActivitySoundKind, string>> = {
  fill: '/sounds/trade-fill.wav',
  rejected: '/sounds/trade-rejected.wav',
}

/** The least time between two tones of one kind. */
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

/** Plays the tone of `kind` when the rules above let it and `stillCurrent()` holds. */
export function playTradeActivitySound(
  kind: TradeActivitySoundKind,
  stillCurrent: () => boolean,
): void {
  if (typeof document === 'undefined' || currentWindowLabel() !== 'main') return
  if (!useAppSettingsStore().orderAlertSoundEnabled || !stillCurrent()) return
  const now = performance.now()
  const last = lastPlayedAt.get(kind)
  if (last !== undefined && now - last < TRADE_ACTIVITY_SOUND_GAP_MS) return
  lastPlayedAt.set(kind, now)
  const player = playerOf(kind)
  player.currentTime = 0
  // A page may not play before the user has used it: the tone is then not heard, which is all.
  void player.play()?.catch(() => undefined)
}
