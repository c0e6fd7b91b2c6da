// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { TRADE_ACTIVITY_SOUND_GAP_MS } from './trade-activity-sound'

// The page's audio elements, as the tones started on them (jsdom plays no media).
let started: string[]
let bridge: FakeShellBridge
// A fresh module for each case: a page's first tones.
let playTradeActivitySound: typeof import('./trade-activity-sound').playTradeActivitySound

beforeEach(async () => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  vi.useFakeTimers({ toFake: ['performance'] })
  vi.resetModules()
  ;({ playTradeActivitySound } = await import('./trade-activity-sound'))
  document.body.replaceChildren()
  started = []
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    started.push(this.dataset.tradeActivitySound ?? '?')
    return Promise.resolve()
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  removeFakeShellBridge()
})

const current = () => true

describe('the trade activity tones', () => {
  it('sound once a second per kind, each on its own element', () => {
    playTradeActivitySound('fill', current)
    playTradeActivitySound('fill', current)
    playTradeActivitySound('rejected', current)
    vi.advanceTimersByTime(TRADE_ACTIVITY_SOUND_GAP_MS - 1)
    playTradeActivitySound('fill', current)
    vi.advanceTimersByTime(1)
    playTradeActivitySound('fill', current)
    expect(started).toEqual(['fill', 'rejected', 'fill'])
    const elements = [...document.querySelectorAll<HTMLAudioElement>('audio')]
    expect(elements.map((e) => [e.dataset.tradeActivitySound, new URL(e.src).pathname])).toEqual([
      ['fill', '/sounds/trade-fill.wav'],
      ['rejected', '/sounds/trade-rejected.wav'],
    ])
  })

  it.each([
    ['in another window', () => (bridge.metadata.currentWindow.label = 'popup-1'), current],
    [
      'with the sound setting off',
      () => useAppSettingsStore().setOrderAlertSoundEnabled(false),
      current,
    ],
    ['for what no longer counts', () => {}, () => false],
  ])('are silent %s, and leave the next tone free', (_, arrange, stillCurrent) => {
    arrange()
    playTradeActivitySound('fill', stillCurrent)
    expect(started).toEqual([])
    bridge.metadata.currentWindow.label = 'main'
    useAppSettingsStore().setOrderAlertSoundEnabled(true)
    playTradeActivitySound('fill', current)
    expect(started).toEqual(['fill'])
  })
})

describe('the rejection tone', () => {
  const order = (clientOrderId: string, connectionId: string | null = 'c1') => ({
    connectionId,
    clientOrderId,
  })
  // Each case's pushes, well over a second apart, each naming what it refused (none: unnamed).
  it.each([
    [
      'one refusal pushed twice (its closed alert, its rejected order)',
      [[order('X')], [order('X')]],
      1,
    ],
    ['an alert whose request named no connection', [[order('X', null)], [order('X')]], 1],
    ['one id on two connections', [[order('X', 'c1')], [order('X', 'c2')]], 2],
    ['two orders', [[order('X')], [order('Y')]], 2],
    ['a batch with one order heard and one new', [[order('X')], [order('X'), order('Y')]], 2],
    ['refusals that name no order (a cancel’s)', [undefined, undefined], 2],
    ['orders without an id', [[order('')], [order('')]], 2],
  ] as const)('sounds %s as many times as there are refusals', (_, pushes, tones) => {
    for (const refused of pushes) {
      vi.advanceTimersByTime(1_500)
      playTradeActivitySound('rejected', current, refused)
    }
    expect(started).toEqual(Array(tones).fill('rejected'))
  })

  it('hears an order within the second of another tone, so its later push stays silent', () => {
    playTradeActivitySound('rejected', current, [order('X')])
    playTradeActivitySound('rejected', current, [order('Y')])
    vi.advanceTimersByTime(1_500)
    playTradeActivitySound('rejected', current, [order('Y')])
    expect(started).toEqual(['rejected'])
  })
})

describe('the timeout alarm', () => {
  let holdTimeoutAlarm: typeof import('./trade-activity-sound').holdTimeoutAlarm
  beforeEach(async () => {
    vi.useRealTimers()
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout'] })
    ;({ holdTimeoutAlarm, playTradeActivitySound } = await import('./trade-activity-sound'))
    useAppSettingsStore().setOrderAlertSoundRepeatIntervalSeconds(2)
  })

  // The tones heard over `seconds`, a second at a time.
  const over = (seconds: number) => {
    for (let i = 0; i < seconds; i += 1) vi.advanceTimersByTime(1000)
    return started.join(',')
  }

  it('repeats the tone every interval while an alert is active, and ends with the last one', () => {
    playTradeActivitySound('timeout', current)
    holdTimeoutAlarm(true, current)
    // A second alert turns active: the one repeat goes on.
    holdTimeoutAlarm(true, current)
    expect(over(5)).toBe('timeout,timeout,timeout')
    // A new interval counts from its change.
    useAppSettingsStore().setOrderAlertSoundRepeatIntervalSeconds(1)
    expect(over(2)).toBe('timeout,timeout,timeout,timeout,timeout')
    holdTimeoutAlarm(false, current)
    expect(over(5)).toBe('timeout,timeout,timeout,timeout,timeout')
    const element = document.querySelector<HTMLAudioElement>('audio')!
    expect(new URL(element.src).pathname).toBe('/sounds/order-alert.wav')
  })

  it.each([
    ['the repeat setting off', () => useAppSettingsStore().setOrderAlertSoundRepeatEnabled(false)],
    ['the sound setting off', () => useAppSettingsStore().setOrderAlertSoundEnabled(false)],
  ])('is silent with %s, and sounds again once it is on', (_, arrange) => {
    arrange()
    holdTimeoutAlarm(true, current)
    expect(over(5)).toBe('')
    useAppSettingsStore().setOrderAlertSoundEnabled(true)
    useAppSettingsStore().setOrderAlertSoundRepeatEnabled(true)
    expect(over(2)).toBe('timeout')
  })

  it('ends when what asked no longer counts, and in another window never starts', () => {
    let counts = true
    holdTimeoutAlarm(true, () => counts)
    expect(over(2)).toBe('timeout')
    counts = false
    expect(over(4)).toBe('timeout')
    bridge.metadata.currentWindow.label = 'popup-1'
    holdTimeoutAlarm(true, current)
    expect(over(4)).toBe('timeout')
  })
})
