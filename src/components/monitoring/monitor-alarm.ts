// The monitoring alarm: at most one looping player of the alert sound. Each start and stop
// advances a generation, so a refusal that arrives for an earlier start (the page may not play
// sound until the user interacted with it) is ignored once a later start or a stop came.

/** Where the alert sound ships among the front end's static files. */
export const MONITOR_ALERT_SOUND = '/sounds/order-alert.wav'

/** What the alarm needs of a player: the page's audio element has it. */
export interface MonitorAlarmPlayer {
  loop: boolean
  currentTime: number
  play(): Promise<void> | void
  pause(): void
  addEventListener(type: 'error', listener: () => void): void
}

export interface MonitorAlarm {
  start(): void
  stop(): void
}

// The sound beside the page's own files, wherever the program serves them from.
function soundAddress(): string {
  if (typeof document === 'undefined') return MONITOR_ALERT_SOUND
  return new URL(MONITOR_ALERT_SOUND.slice(1), document.baseURI).href
}

export function createMonitorAlarm(
  onRefused: () => void,
  createPlayer: (source: string) => MonitorAlarmPlayer = (source) => new Audio(source),
): MonitorAlarm {
  let player: MonitorAlarmPlayer | null = null
  let generation = 0

  function refuse(own: number, refused: MonitorAlarmPlayer): void {
    if (own !== generation) return
    generation += 1
    refused.pause()
    if (player === refused) player = null
    onRefused()
  }

  function start(): void {
    if (player !== null) return
    generation += 1
    const own = generation
    let created: MonitorAlarmPlayer
    try {
      created = createPlayer(soundAddress())
      created.loop = true
      player = created
      created.addEventListener('error', () => refuse(own, created))
      const playing = created.play()
      if (playing !== undefined) playing.catch(() => refuse(own, created))
    } catch {
      player = null
      if (own !== generation) return
      generation += 1
      onRefused()
    }
  }

  function stop(): void {
    generation += 1
    const held = player
    player = null
    if (held === null) return
    held.pause()
    held.currentTime = 0
  }

  return { start, stop }
}
