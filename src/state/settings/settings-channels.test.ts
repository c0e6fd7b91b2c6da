// @vitest-environment jsdom
// Two windows in one process: each a fresh copy of the stores and their channel module, so that
// their channels of one name are two BroadcastChannel objects, as in two pages.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia } from 'pinia'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
// Loaded once while the file is collected: the installed packages the stores import stay loaded
// across the module resets, so the first window a test opens does not pay for them in its time.
import './app-settings-store'

type Stores = {
  settings: ReturnType<(typeof import('./app-settings-store'))['useAppSettingsStore']>
  theme: ReturnType<(typeof import('@/state/theme/theme-store'))['useThemeStore']>
  language: ReturnType<(typeof import('@/state/language/language-store'))['useLanguageStore']>
}

async function openWindow(): Promise<Stores> {
  vi.resetModules()
  const pinia = createPinia()
  const { useAppSettingsStore } = await import('./app-settings-store')
  const { useThemeStore } = await import('@/state/theme/theme-store')
  const { useLanguageStore } = await import('@/state/language/language-store')
  return {
    settings: useAppSettingsStore(pinia),
    theme: useThemeStore(pinia),
    language: useLanguageStore(pinia),
  }
}

// The deadline of the project's polls (vitest.config.ts): a busy runner can take seconds.
async function until(condition: () => boolean, ms = 15_000): Promise<void> {
  const deadline = Date.now() + ms
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('condition not met in time')
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
}

// What the others post, seen from outside both windows.
function recorder(name: string): { messages: unknown[]; channel: BroadcastChannel } {
  const channel = new BroadcastChannel(name)
  const messages: unknown[] = []
  channel.onmessage = (event: MessageEvent) => messages.push(event.data)
  return { messages, channel }
}

describe('the settings channels between windows', () => {
  let bridge: FakeShellBridge
  const opened: BroadcastChannel[] = []

  beforeEach(() => {
    window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: 3, theme: 'light', language: 'en' })
    bridge = installFakeShellBridge()
    bridge.answer('change_theme', () => 'success')
    bridge.answer('change_language', () => 'success')
    vi.spyOn(console, 'info').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })

  afterEach(() => {
    for (const channel of opened.splice(0)) channel.close()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    delete window.__APP_SETTINGS__
  })

  it('applies display preferences by revision: out of order, equal ones dropped', async () => {
    const other = await openWindow()
    const sender = new BroadcastChannel('ui-preferences')
    opened.push(sender)
    sender.postMessage({ revision: 10, patch: { uiScale: 150, textScale: 120 } })
    sender.postMessage({ revision: 9, patch: { uiScale: 90 } })
    sender.postMessage({ revision: 10, patch: { uiScale: 300 } })
    sender.postMessage({ revision: 'x', patch: { uiScale: 80 } })
    sender.postMessage({ revision: 12 })
    sender.postMessage({ revision: 11, patch: { uiDensity: 'Spacious' } })
    await until(() => other.settings.settingsRevision === 11)
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(other.settings.settingsRevision).toBe(11)
    expect(other.settings.uiScale).toBe(150)
    expect(other.settings.textScale).toBe(120)
    expect(other.settings.uiDensity).toBe('spacious')
  })

  it('waits with what the others saved while a change is pending, and takes it without that member once the saves stopped on failures', async () => {
    const alone = await openWindow()
    const sender = new BroadcastChannel('ui-preferences')
    opened.push(sender)
    bridge.answer('update_app_settings', () => {
      throw { errorCode: 'IN0001', errorMsg: 'x', errorAction: 'RETRY', errorKey: 'IN0001' }
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    alone.settings.setUiScale(120)
    sender.postMessage({ revision: 10, patch: { uiScale: 90, textScale: 150 } })
    await until(() => alone.settings.settingsRevision === 10)
    expect(alone.settings.textScale).toBe(150)
    expect(alone.settings.uiScale).toBe(120)
    expect(
      bridge.commands.filter((c) => c.cmd === 'update_app_settings').map((c) => c.args),
    ).toEqual([{ req: { ui_scale: 120 } }, { req: { ui_scale: 120 } }])
  })

  it('drops malformed messages with one warning a kind a minute', async () => {
    const { warnMalformed } = await import('@/channels')
    const warned = vi.mocked(console.warn)
    warned.mockClear()
    warnMalformed('interaction-settings', 1, 1_000)
    warnMalformed('interaction-settings', 2, 30_000)
    warnMalformed('order-alert-settings', 3, 30_000)
    warnMalformed('interaction-settings', 4, 61_000)
    expect(warned.mock.calls.map((call) => call[1])).toEqual([1, 3, 4])
  })

  it("passes a window's saved display preferences to the others with the reply's revision", async () => {
    const one = await openWindow()
    const two = await openWindow()
    bridge.answer('update_app_settings', () => ({
      settingsRevision: 4,
      settings: { uiScale: 175, textScale: 100, uiDensity: 'compact' },
    }))
    one.settings.setUiScale(175)
    await until(() => two.settings.settingsRevision === 4)
    expect(two.settings.uiScale).toBe(175)
    expect(two.settings.uiDensity).toBe('compact')
    expect(one.settings.uiDensity).toBe('compact')
    expect(window.__APP_SETTINGS__).toMatchObject({ uiScale: 175 })
  })

  it('passes theme and language on without an echo or a second save', async () => {
    const one = await openWindow()
    const two = await openWindow()
    const themes = recorder('theme')
    const languages = recorder('language')
    opened.push(themes.channel, languages.channel)
    one.theme.setTheme('dark')
    one.language.setLang('zh')
    await until(() => two.theme.currentThemeKey === 'dark' && two.language.selectedLang === 'zh')
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(themes.messages).toEqual(['dark'])
    expect(languages.messages).toEqual(['zh'])
    expect(bridge.commands.map((c) => c.cmd)).toEqual(['change_theme', 'change_language'])
    one.theme.toggleTheme()
    await until(() => two.theme.currentThemeKey === 'light')
    expect(two.theme.dockviewTheme).toEqual(one.theme.dockviewTheme)
  })

  it("takes another window's close confirmation into its own pending save", async () => {
    const one = await openWindow()
    const two = await openWindow()
    // Two's save of the switch is held in flight; its next one carries what one set last.
    two.settings.setConfirmCloseActions(false)
    two.settings.setUiScale(120)
    await until(() => bridge.pending('update_app_settings').length === 1)
    one.settings.setConfirmCloseActions(false)
    await new Promise((resolve) => setTimeout(resolve, 20))
    one.settings.setConfirmCloseActions(true)
    await until(() => two.settings.confirmCloseActions)
    expect(window.__APP_SETTINGS__).toMatchObject({ confirmCloseActions: true })
    bridge.answer('update_app_settings', () => ({ settingsRevision: 9, settings: {} }))
    for (const call of bridge.pending('update_app_settings'))
      call.resolve({ settingsRevision: 8, settings: {} })
    await until(() => two.settings.settingsRevision === 9)
    const sent = bridge.commands
      .filter((c) => c.cmd === 'update_app_settings')
      .map((c) => (c.args as { req: Record<string, unknown> }).req)
    expect(sent.at(-1)).toMatchObject({ confirm_close_actions: true })
  })
})
