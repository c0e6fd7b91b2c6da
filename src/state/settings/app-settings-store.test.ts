// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import {
  isMarketPriceFlashEnabled,
  setMarketPriceFlashEnabled,
} from '@/application/marketdata/market-price-flash'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { ensureAppSettingsBootstrap, useAppSettingsStore } from './app-settings-store'

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) {
    await nextTick()
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
}

function updates(bridge: FakeShellBridge): unknown[] {
  return bridge.commands
    .filter((c) => c.cmd === 'update_app_settings')
    .map((c) => (c.args as { req: unknown }).req)
}

function reply(revision: number, settings: Record<string, unknown> = {}) {
  return { settingsRevision: revision, settings: { uiScale: 100, ...settings } }
}

describe('the settings save queue', () => {
  let bridge: FakeShellBridge
  let store: ReturnType<typeof useAppSettingsStore>

  beforeEach(() => {
    window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: 5, uiScale: 100 })
    bridge = installFakeShellBridge()
    setActivePinia(createPinia())
    store = useAppSettingsStore()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })

  afterEach(() => {
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    delete window.__APP_SETTINGS__
    document.body.innerHTML = ''
  })

  it('sends the order switches set in one handler as one request, a later value replacing an earlier one', async () => {
    bridge.answer('update_app_settings', () => reply(6))
    store.setConfirmOrderAddActions(false)
    store.setConfirmOrderCancelActions(false)
    store.setConfirmOrderAddActions(true)
    store.setOrderAlertTimeoutSeconds(0)
    store.setOrderAlertSoundRepeatIntervalSeconds(301)
    await settle()
    expect(updates(bridge)).toEqual([
      { confirm_order_add_actions: true, confirm_order_cancel_actions: false },
      { order_alert_timeout_ms: 1, order_alert_sound_repeat_interval_ms: 300000 },
    ])
    expect(store.orderAlertTimeoutSeconds).toBe(0.001)
    expect(window.__APP_SETTINGS__).toMatchObject({
      orderAlertTimeoutMs: 1,
      orderAlertSoundRepeatIntervalMs: 300000,
    })
  })

  it('sends the first display change at once and what changed meanwhile in one request after it', async () => {
    store.setUiScale(120)
    store.setTextScale(150)
    store.setUiDensity('compact')
    await settle()
    expect(updates(bridge)).toEqual([{ ui_scale: 120 }])
    bridge.pending('update_app_settings')[0]?.resolve(reply(6, { uiScale: 120 }))
    await settle()
    expect(updates(bridge)).toEqual([{ ui_scale: 120 }, { text_scale: 150, ui_density: 'compact' }])
    expect(document.documentElement.dataset.uiDensity).toBe('compact')
  })

  it('applies a reply only above its revision and never over a pending local change', async () => {
    store.setUiScale(120)
    await settle()
    // Stale: nothing applied.
    bridge.pending('update_app_settings')[0]?.resolve(reply(5, { uiScale: 200, textScale: 175 }))
    await settle()
    expect(store.textScale).toBe(100)
    expect(store.settingsRevision).toBe(5)

    store.setUiScale(130)
    await settle()
    store.setUiScale(140) // pending while the reply below comes back
    bridge.pending('update_app_settings')[0]?.resolve(reply(7, { uiScale: 130, textScale: 175 }))
    await settle()
    expect(store.settingsRevision).toBe(7)
    expect(store.textScale).toBe(175)
    expect(store.uiScale).toBe(140)
  })

  it('stops after two failures in a row and sends the old and the new members with the next change', async () => {
    bridge.answer('update_app_settings', () => {
      throw { errorCode: 'IN0001', errorMsg: 'x', errorAction: 'RETRY', errorKey: 'IN0001' }
    })
    store.setUiScale(120)
    await settle()
    expect(updates(bridge)).toEqual([{ ui_scale: 120 }, { ui_scale: 120 }])
    bridge.answer('update_app_settings', () => reply(6, { uiScale: 120, textScale: 90 }))
    store.setTextScale(90)
    await settle()
    expect(updates(bridge).slice(2)).toEqual([{ ui_scale: 120, text_scale: 90 }])
  })

  it('drops the outcome of a request in flight when everything is reset', async () => {
    store.setUiScale(250)
    await settle()
    const reset = store.resetAllSettings()
    await settle()
    // The reset waits behind the request in flight, whose answer then changes nothing.
    expect(updates(bridge)).toHaveLength(1)
    bridge.pending('update_app_settings')[0]?.resolve(reply(6, { uiScale: 250 }))
    await settle()
    expect(store.uiScale).toBe(100)
    expect(store.settingsRevision).toBe(5)
    expect(updates(bridge)[1]).toMatchObject({
      ui_scale: 100,
      monitor_history_retention_days: 30,
      order_alert_timeout_ms: 3000,
      order_alert_sound_repeat_interval_ms: 60000,
      text_color_primary: null,
    })
    bridge.pending('update_app_settings')[0]?.resolve(reply(7, { uiScale: 100 }))
    await reset
    expect(store.settingsRevision).toBe(7)
    expect(updates(bridge)).toHaveLength(2)
    expect(document.documentElement.dataset.uiMode).toBe('standard')
  })

  it('sends no network change before the saved network is known', async () => {
    store.setActiveEnv('demo')
    store.updateEndpoint('production', 'trade', { ip: '10.0.0.1', port: 70000 })
    await settle()
    expect(updates(bridge)).toEqual([])
    store.applyNetworkSnapshot({})
    store.updateEndpoint('production', 'trade', { port: 80.6 })
    await settle()
    expect(updates(bridge)).toHaveLength(1)
    expect(updates(bridge)[0]).toMatchObject({
      network: { production: { trade: [{ ip: '', port: 81 }] } },
    })
  })
})

describe('the page’s price flashes before mount', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    delete window.__APP_SETTINGS__
    setMarketPriceFlashEnabled(true)
  })

  // What the window was opened with, what get_app_settings answers (its members win).
  it.each<[string, Record<string, unknown> | undefined, unknown, boolean]>([
    ['nothing injected', undefined, {}, true],
    ['injected off', { marketPriceFlashEnabled: false }, {}, false],
    [
      'injected off, read on',
      { marketPriceFlashEnabled: false },
      { marketPriceFlashEnabled: true },
      true,
    ],
    ['read off', {}, { marketPriceFlashEnabled: false }, false],
    ['not exactly false', { marketPriceFlashEnabled: 0 }, {}, true],
  ])('%s', async (_, injected, read, enabled) => {
    setMarketPriceFlashEnabled(!enabled)
    if (injected) window.__APP_SETTINGS__ = Object.freeze(injected)
    installFakeShellBridge().answer('get_app_settings', () => read)
    await ensureAppSettingsBootstrap()
    expect(isMarketPriceFlashEnabled()).toBe(enabled)
  })
})
