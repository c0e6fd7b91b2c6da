import { describe, expect, it, vi } from 'vitest'
import { createMonitorAlarm, type MonitorAlarmPlayer } from './monitor-alarm'

class FakePlayer implements MonitorAlarmPlayer {
  loop = false
  currentTime = 4
  paused = false
  readonly errors: (() => void)[] = []
  refuse: (reason: unknown) => void = () => {}
  constructor(readonly source: string) {}
  play(): Promise<void> {
    return new Promise((_, reject) => (this.refuse = reject))
  }
  pause(): void {
    this.paused = true
  }
  addEventListener(_type: 'error', listener: () => void): void {
    this.errors.push(listener)
  }
}

function rig() {
  const players: FakePlayer[] = []
  const refused = vi.fn()
  const alarm = createMonitorAlarm(refused, (source) => {
    const player = new FakePlayer(source)
    players.push(player)
    return player
  })
  return { players, refused, alarm }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('the monitoring alarm', () => {
  it('keeps one looping player however often it is started, and rewinds it on stop', () => {
    const { players, alarm } = rig()
    alarm.start()
    alarm.start()
    expect(players).toHaveLength(1)
    expect(players[0]!.loop).toBe(true)
    expect(players[0]!.source).toMatch(/\/sounds\/order-alert\.wav$/)
    alarm.stop()
    expect(players[0]!.paused).toBe(true)
    expect(players[0]!.currentTime).toBe(0)
    alarm.start()
    expect(players).toHaveLength(2)
  })

  it('reports a refusal of the latest start, drops the player and can start again', async () => {
    const { players, refused, alarm } = rig()
    alarm.start()
    players[0]!.refuse(new DOMException('not allowed', 'NotAllowedError'))
    await flush()
    expect(refused).toHaveBeenCalledTimes(1)
    expect(players[0]!.paused).toBe(true)
    // "Enable alarm": a new start makes a new player.
    alarm.start()
    expect(players).toHaveLength(2)
  })

  it('ignores a refusal that arrives after a later start or a stop', async () => {
    const { players, refused, alarm } = rig()
    alarm.start()
    alarm.stop()
    alarm.start()
    players[0]!.refuse(new Error('late'))
    players[0]!.errors.forEach((listener) => listener())
    await flush()
    expect(refused).not.toHaveBeenCalled()
    // The error of the current player is reported.
    players[1]!.errors.forEach((listener) => listener())
    expect(refused).toHaveBeenCalledTimes(1)
  })

  it('reports a player that cannot even be made', () => {
    const refused = vi.fn()
    const alarm = createMonitorAlarm(refused, () => {
      throw new Error('no audio')
    })
    alarm.start()
    expect(refused).toHaveBeenCalledTimes(1)
  })
})
