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
