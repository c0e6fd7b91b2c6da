// The Settings page in a real Chromium page over the real settings store and a fake shell that
// answers every save: the TV mode's tag and one column, the sound's dependent rows, the limits of
// the number fields, and "Reset All" as one request that leaves theme, language and network.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
import { createApp, type App } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import SettingsView from './SettingsView.vue'

let app: App | undefined
let bridge: FakeShellBridge
let pinia: Pinia
let revision = 10

const saves = () =>
  bridge.commands
    .filter((c) => c.cmd === 'update_app_settings')
    .map((c) => (c.args as { req: Record<string, unknown> }).req)
const query = <T extends HTMLElement = HTMLElement>(selector: string) =>
  document.querySelector<T>(selector)
const columns = () =>
  getComputedStyle(query('[data-test="settings-grid"]')!).gridTemplateColumns.split(' ').length

async function mountView(): Promise<void> {
  await page.viewport(1400, 900)
  bridge = installFakeShellBridge()
  bridge.answer('update_app_settings', () => ({ settingsRevision: (revision += 1), settings: {} }))
  bridge.answer('get_halvo_contract_catalog', () => null)
  pinia = createPinia()
  const host = document.createElement('div')
  host.style.height = '900px'
  document.body.appendChild(host)
  app = createApp(SettingsView)
  app.use(pinia)
  app.use(i18n)
  app.mount(host)
  await expect.poll(() => query('[data-test="settings-display-card"]')).not.toBeNull()
}

async function choose(select: string, label: string): Promise<void> {
  query(`[data-test="${select}"] .el-select__wrapper`)!.click()
  await expect
    .poll(() =>
      [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find(
        (item) => item.offsetParent !== null && item.textContent?.trim() === label,
      ),
    )
    .toBeDefined()
  ;[...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')]
    .find((item) => item.offsetParent !== null && item.textContent?.trim() === label)!
    .click()
}

async function type(field: string, value: string): Promise<void> {
  const input = query<HTMLInputElement>(`[data-test="${field}"] input`)!
  await userEvent.fill(input, value)
  input.dispatchEvent(new Event('change', { bubbles: true }))
  input.blur()
}

beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  window.__APP_SETTINGS__ = Object.freeze({
    settingsRevision: revision,
    theme: 'dark',
    language: 'en',
    uiScale: 100,
  })
})

afterEach(() => {
  app?.unmount()
  app = undefined
  removeFakeShellBridge()
  delete window.__APP_SETTINGS__
  document.body.innerHTML = ''
})

describe('the Settings page', () => {
  it('shows TV mode from 250 % in one column and goes back to two at 200 %', async () => {
    await mountView()
    expect(columns()).toBe(2)
    expect(query('[data-test="settings-tv-mode"]')).toBeNull()
    await choose('settings-ui-scale', '250% · TV')
    await expect
      .poll(() => query('[data-test="settings-tv-mode"]')?.textContent?.trim())
      .toBe('TV Mode')
    expect(columns()).toBe(1)
    await choose('settings-ui-scale', '200%')
    await expect.poll(() => query('[data-test="settings-tv-mode"]')).toBeNull()
    expect(columns()).toBe(2)
    await expect.poll(() => saves().map((s) => s.ui_scale)).toEqual([250, 200])
  })

  it('ties the repeat to the sound and keeps the numbers within their limits', async () => {
    await mountView()
    const settings = useAppSettingsStore(pinia)
    const interval = () => query('[data-test="settings-alert-interval-row"]')
    const repeatDisabled = () =>
      query('[data-test="settings-alert-repeat"]')!.classList.contains('is-disabled')
    expect(interval()).not.toBeNull()

    query('[data-test="settings-alert-sound"]')!.click()
    await expect.poll(repeatDisabled).toBe(true)
    expect(interval()).toBeNull()
    settings.setOrderAlertSoundRepeatEnabled(false)
    query('[data-test="settings-alert-sound"]')!.click()
    await expect.poll(repeatDisabled).toBe(false)
    expect(interval()).toBeNull()
    query('[data-test="settings-alert-repeat"]')!.click()
    await expect.poll(interval).not.toBeNull()

    for (const [typed, kept] of [
      ['75', 60],
      ['0.0004', 0.001],
      ['', 0.001],
    ] as const) {
      await type('settings-alert-timeout', typed)
      await expect.poll(() => settings.orderAlertTimeoutSeconds).toBe(kept)
    }
    await type('settings-alert-interval', '2.5')
    await expect.poll(() => settings.orderAlertSoundRepeatIntervalSeconds).toBe(3)
    await expect
      .poll(() => saves().at(-1))
      .toMatchObject({ order_alert_sound_repeat_interval_ms: 3000 })
  })

  it('takes a colour typed into the primary text colour’s picker, and resets it', async () => {
    await mountView()
    const settings = useAppSettingsStore(pinia)
    const reset = () => query<HTMLButtonElement>('[data-test="settings-color-reset-primary"]')!
    expect(reset().disabled).toBe(true)
    const trigger = query('[data-test="settings-color-primary"]')!
    ;(trigger.matches('.el-color-picker__trigger')
      ? trigger
      : trigger.querySelector<HTMLElement>('.el-color-picker__trigger')!
    ).click()
    const visible = (selector: string) =>
      [...document.querySelectorAll<HTMLElement>(selector)].find((e) => e.offsetParent !== null)
    await expect.poll(() => visible('.el-color-picker-panel__footer input')).toBeDefined()
    const input = visible('.el-color-picker-panel__footer input') as HTMLInputElement
    await userEvent.fill(input, '#AABBCC')
    input.dispatchEvent(new Event('change', { bubbles: true }))
    visible('.el-color-footer__btn')!.click()
    await expect.poll(() => settings.textColorPrimary).toBe('#aabbcc')
    expect(
      document.documentElement.style.getPropertyValue('--app-text-color-primary-override'),
    ).toBe('#aabbcc')
    await expect.poll(() => reset().disabled).toBe(false)
    reset().click()
    await expect.poll(() => settings.textColorPrimary).toBeNull()
  })

  it('resets everything in one request with the retention, leaving theme, language and network', async () => {
    await mountView()
    const settings = useAppSettingsStore(pinia)
    const network = JSON.stringify(settings.network)
    settings.setTextColorPrimary('#aabbcc')
    settings.setUiDensity('spacious')
    await expect.poll(() => saves().length).toBeGreaterThan(0)
    const before = saves().length
    query('[data-test="settings-reset-all"]')!.click()
    await expect.poll(() => saves().length).toBe(before + 1)
    const request = saves().at(-1)!
    expect(request).toMatchObject({
      monitor_history_retention_days: 30,
      ui_density: 'comfortable',
      text_color_primary: null,
      ui_scale: 100,
      confirm_close_actions: true,
      order_alert_timeout_ms: 3000,
    })
    expect(Object.keys(request)).not.toEqual(
      expect.arrayContaining(['theme', 'language', 'active_env', 'network']),
    )
    expect(bridge.commands.map((c) => c.cmd)).not.toContain('change_theme')
    expect(bridge.commands.map((c) => c.cmd)).not.toContain('change_language')
    expect(JSON.stringify(settings.network)).toBe(network)
    expect(
      document.documentElement.style.getPropertyValue('--app-text-color-primary-override'),
    ).toBe('')
  })
})
