// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import StrategyMonitorButton from './StrategyMonitorButton.vue'
import { snapshot, spreadStrategy, strategyLeg } from './testing/monitor-fixtures'

const SPREAD = spreadStrategy([strategyLeg(1, 'ES', 1), strategyLeg(2, 'NQ', 0)])

let bridge: FakeShellBridge
let pinia: Pinia
let wrapper: VueWrapper | undefined
const q = (test: string) => document.body.querySelector<HTMLElement>(`[data-test="${test}"]`)

beforeEach(async () => {
  setLocale('en')
  pinia = createPinia()
  setActivePinia(pinia)
  bridge = installFakeShellBridge()
  bridge.answer('monitor_snapshot', () => snapshot(3, { configRevision: 2 }))
  vi.spyOn(console, 'error').mockImplementation(() => {})
  wrapper = mount(StrategyMonitorButton, {
    props: { strategy: SPREAD, group: 'G1' },
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await settle(20)
})

afterEach(() => {
  wrapper?.unmount()
  ElNotification.closeAll()
  removeFakeShellBridge()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe("a strategy's monitor button", () => {
  it('adds a monitor on the strategy with both lone legs chosen, saved at its revision', async () => {
    expect(q('strategy-monitor-trigger')?.textContent?.trim()).toBe('Add monitor')
    q('strategy-monitor-trigger')!.click()
    await settle(20)
    expect(document.body.textContent).toContain('Monitors follow confirmed changes')
    ;(q('monitor-editor-save') as HTMLButtonElement).click()
    await settle()
    expect(bridge.pending('mutate_monitor')[0]?.args).toMatchObject({
      expectedRevision: 2,
      mutation: {
        kind: 'save',
        rule: {
          name: 'SPR',
          strategy: { key: 'STRATEGY\\SPR\\2501', stGroup: 'G1', activeLegId: 1, passiveLegId: 2 },
        },
      },
    })
  })

  it('locks the open editor once the strategy changed under it', async () => {
    q('strategy-monitor-trigger')!.click()
    await settle(20)
    expect(q('monitor-editor-conflict')).toBeNull()
    await wrapper!.setProps({
      strategy: { ...SPREAD, leg_contracts: [strategyLeg(1, 'ES', 1), strategyLeg(2, 'YM', 0)] },
    })
    await settle()
    expect(q('monitor-editor-conflict')).not.toBeNull()
    expect((q('monitor-editor-save') as HTMLButtonElement).disabled).toBe(true)
  })
})
