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
import MonitoringSettingsCard from './MonitoringSettingsCard.vue'
import { snapshot } from './testing/monitor-fixtures'

let bridge: FakeShellBridge
let pinia: Pinia
let wrapper: VueWrapper | undefined

beforeEach(async () => {
  setLocale('en')
  pinia = createPinia()
  setActivePinia(pinia)
  bridge = installFakeShellBridge()
  bridge.answer('monitor_snapshot', () => snapshot(2, { retentionDays: 45 }))
  vi.spyOn(console, 'error').mockImplementation(() => {})
  wrapper = mount(MonitoringSettingsCard, {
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

const input = () =>
  document.querySelector<HTMLInputElement>('[data-test="monitoring-retention-input"] input')!

async function commit(text: string): Promise<void> {
  input().value = text
  input().dispatchEvent(new Event('input'))
  input().dispatchEvent(new Event('change'))
  await settle(20)
}

describe('the retention card', () => {
  it('saves a committed value alone and shows the kept value again after a refusal', async () => {
    expect(input().value).toBe('45')
    await commit('90')
    const [sent] = bridge.pending('update_app_settings')
    expect(sent?.args).toEqual({ req: { monitor_history_retention_days: 90 } })
    expect(input().disabled).toBe(true)
    sent!.reject({ errorCode: 'MN0005', errorMsg: 'range', errorKey: 'MN0005', errorFields: [] })
    await settle(20)
    expect(input().disabled).toBe(false)
    expect(input().value).toBe('45')
  })

  it('saves the default from "Reset this card"', async () => {
    document
      .querySelector<HTMLButtonElement>(
        '[data-test="monitoring-settings-card"] [data-test="settings-card-reset"]',
      )!
      .click()
    await settle()
    expect(bridge.pending('update_app_settings')[0]?.args).toEqual({
      req: { monitor_history_retention_days: 30 },
    })
  })
})
