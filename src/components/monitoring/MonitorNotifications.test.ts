// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import type { MonitorAlert, MonitorSnapshot } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { MONITORING_TOPIC } from '@/state/monitoring/monitorStore'
import MonitorNotifications from './MonitorNotifications.vue'
import { alert, ES, NQ, snapshot, valueRule } from './testing/monitor-fixtures'

// The page's audio element, as far as the alarm uses it; `refusing` makes every play refused.
class FakeAudio {
  static made: FakeAudio[] = []
  static refusing = false
  loop = false
  currentTime = 0
  playing = false
  constructor(readonly src: string) {
    FakeAudio.made.push(this)
  }
  play(): Promise<void> {
    if (FakeAudio.refusing) return Promise.reject(new DOMException('no', 'NotAllowedError'))
    this.playing = true
    return Promise.resolve()
  }
  pause(): void {
    this.playing = false
  }
  addEventListener(): void {}
}
const playing = () => FakeAudio.made.filter((audio) => audio.playing).length

let bridge: FakeShellBridge
let pinia: Pinia
let wrapper: VueWrapper | undefined
let revision = 1

beforeEach(async () => {
  setLocale('en')
  FakeAudio.made = []
  FakeAudio.refusing = false
  vi.stubGlobal('Audio', FakeAudio)
  pinia = createPinia()
  setActivePinia(pinia)
  bridge = installFakeShellBridge()
  revision = 1
  bridge.answer('monitor_snapshot', () => snapshot(revision))
  wrapper = mount(MonitorNotifications, {
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await settle(20)
})

afterEach(() => {
  wrapper?.unmount()
  ElNotification.closeAll()
  removeFakeShellBridge()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

async function active(alerts: MonitorAlert[], extra: Partial<MonitorSnapshot> = {}) {
  revision += 1
  bridge.emit(MONITORING_TOPIC, {
    kind: 'monitor-updated',
    snapshot: snapshot(revision, { activeAlerts: alerts, ...extra }),
  })
  await settle(20)
}

// A closed notification leaves on later animation frames; until then it is hidden.
const shown = (element: HTMLElement) => element.isConnected && element.style.display !== 'none'

function notices(): { title: string; text: string }[] {
  return [...document.querySelectorAll<HTMLElement>('.monitor-alert-notification')]
    .filter(shown)
    .map((n) => ({
      title: n.querySelector('.el-notification__title')?.textContent?.trim() ?? '',
      text: n.querySelector('.el-notification__content')?.textContent?.trim() ?? '',
    }))
}

async function eventually(check: () => void): Promise<void> {
  await vi.waitFor(check, { timeout: 10_000, interval: 20 })
}

describe('the Main window owns the alarm and the alert notifications', () => {
  it('shows one notification for alerts that arrive together, replaced by the next arrival', async () => {
    const first = alert(valueRule('a', ES))
    const second = alert(valueRule('b', NQ))
    await active([first, second])
    expect(notices()).toEqual([
      {
        title: 'Monitor: 2 monitors matched',
        text: expect.stringContaining('Open Alert history to review all new alerts.'),
      },
    ])
    expect(notices()[0]!.text).toContain('Reset all alerts')
    const third = alert(valueRule('c', ES, { name: 'Breakout' }))
    await active([first, second, third])
    await eventually(() => expect(notices().map((n) => n.title)).toEqual(['Monitor: Breakout']))
    expect(notices()[0]!.text).toContain(ES)
    expect(notices()[0]!.text).toContain('101 / 100')
    expect(playing()).toBe(1)
    expect(FakeAudio.made).toHaveLength(1)
  })

  it('names what fired from the alert, not from the rule as it reads now', async () => {
    const fired = alert(valueRule('a', ES, { name: 'Old name' }))
    await active([fired], { rows: [] })
    expect(notices().map((n) => n.title)).toEqual(['Monitor: Old name'])
  })

  it('closes the notification and stops the alarm when a reset empties the list', async () => {
    const fired = alert(valueRule('a', ES))
    await active([fired])
    const reset = document.querySelector<HTMLButtonElement>('[data-test="monitor-notice-reset"]')
    expect(reset?.textContent?.trim()).toBe('Reset alert')
    reset!.click()
    await settle()
    const [sent] = bridge.pending('mutate_monitor')
    expect(sent?.args).toEqual({
      expectedRevision: 1,
      mutation: { kind: 'stop_alerts', contract_id: ES },
    })
    revision += 1
    sent!.resolve(snapshot(revision, { activeAlerts: [] }))
    await settle(20)
    await eventually(() => expect(notices()).toEqual([]))
    expect(playing()).toBe(0)
  })

  it('keeps the alarm while another contract stays active', async () => {
    const onEs = alert(valueRule('a', ES))
    const onNq = alert(valueRule('b', NQ))
    await active([onEs])
    await active([onEs, onNq])
    await active([onEs])
    // The notification showed the NQ alert alone, which left: it closes; ES still rings.
    await eventually(() => expect(notices()).toEqual([]))
    expect(playing()).toBe(1)
  })

  it('resets all for an alert of a rule on no contract', async () => {
    await active([alert(valueRule('a', ''))])
    const reset = document.querySelector<HTMLButtonElement>('[data-test="monitor-notice-reset"]')
    expect(reset?.textContent?.trim()).toBe('Reset all alerts')
    reset!.click()
    await settle()
    expect(bridge.pending('mutate_monitor')[0]?.args).toMatchObject({
      mutation: { kind: 'stop_alerts', contract_id: null },
    })
  })

  it('offers "Enable alarm" when the page may not play sound, and plays once enabled', async () => {
    FakeAudio.refusing = true
    await active([alert(valueRule('a', ES))])
    const enable = document.querySelector<HTMLButtonElement>('[data-test="monitor-enable-alarm"]')
    expect(document.body.textContent).toContain('Alarm could not play')
    FakeAudio.refusing = false
    enable!.click()
    await settle(20)
    await eventually(() =>
      expect(
        [...document.querySelectorAll<HTMLElement>('.monitor-alarm-notification')].filter(shown),
      ).toEqual([]),
    )
    expect(playing()).toBe(1)
  })

  it('stops the alarm when Main goes', async () => {
    await active([alert(valueRule('a', ES))])
    wrapper!.unmount()
    wrapper = undefined
    await settle()
    expect(playing()).toBe(0)
    await eventually(() => expect(notices()).toEqual([]))
  })
})
