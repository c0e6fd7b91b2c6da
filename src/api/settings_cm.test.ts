// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import { setLocale } from '@/i18n'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import type { ApiError } from '@/shared/events.generated'
import { changeLanguage, changeTheme, getAppSettings, updateAppSettings } from './settings_cm'

function notices(): { title: string | null | undefined; content: string | null | undefined }[] {
  return [...document.querySelectorAll<HTMLElement>('.el-notification')].map((n) => ({
    title: n.querySelector('.el-notification__title')?.textContent,
    content: n.querySelector('.el-notification__content')?.textContent,
  }))
}

async function settle(): Promise<void> {
  for (let tick = 0; tick < 5; tick += 1) await nextTick()
}

function queueRefusal(key: string): ApiError {
  return {
    errorCode: 'IN0001',
    errorMsg: 'Internal server error: {detail}',
    errorAction: 'RETRY',
    errorKey: key,
    errorFields: [],
  }
}

describe('settings commands', () => {
  let bridge: FakeShellBridge

  beforeEach(() => {
    bridge = installFakeShellBridge()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    ElNotification.closeAll()
    vi.restoreAllMocks()
    setLocale('en')
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('sends each request under "req" and gives what the back end answered', async () => {
    bridge.answer('update_app_settings', () => ({ settingsRevision: 4, settings: { uiScale: 80 } }))
    bridge.answer('change_theme', () => 'success')
    bridge.answer('change_language', () => 'success')
    bridge.answer('get_app_settings', () => ({ theme: 'dark', settingsRevision: 4 }))

    await expect(updateAppSettings({ ui_scale: 50, text_color_primary: null })).resolves.toEqual({
      settingsRevision: 4,
      settings: { uiScale: 80 },
    })
    await expect(changeTheme('dark')).resolves.toBeUndefined()
    await expect(changeLanguage('zh')).resolves.toBeUndefined()
    await expect(getAppSettings()).resolves.toEqual({ theme: 'dark', settingsRevision: 4 })

    expect(bridge.commands.map((c) => [c.cmd, c.args])).toEqual([
      ['update_app_settings', { req: { ui_scale: 50, text_color_primary: null } }],
      ['change_theme', { req: { new_theme: 'dark' } }],
      ['change_language', { req: { new_language: 'zh' } }],
      ['get_app_settings', {}],
    ])
    expect(notices()).toEqual([])
  })

  it.each([
    [
      'en',
      'IN0001.settingsCommitAdmissionTimedOut',
      'Settings update',
      'Settings are busy. Please try again.',
    ],
    [
      'en',
      'IN0001.settingsCommitCoordinatorUnavailable',
      'Settings update',
      'Settings cannot be updated right now. Please try again.',
    ],
    [
      'en',
      'IN0001.settingsCommitReplyTimedOut',
      'Settings update',
      'The settings update timed out. Please try again.',
    ],
    [
      'en',
      'IN0001.settingsCommitCoordinatorStopped',
      'Settings update',
      'The settings update did not complete. Please try again.',
    ],
    ['zh', 'IN0001.settingsCommitAdmissionTimedOut', '设置更新', '设置当前繁忙，请重试。'],
    ['zh', 'IN0001.settingsCommitReplyTimedOut', '设置更新', '设置更新已超时，请重试。'],
  ] as const)(
    'shows %s "%s" as its notice and passes the refusal on',
    async (locale, key, title, message) => {
      setLocale(locale)
      const refusal = queueRefusal(key)
      bridge.answer('change_theme', () => {
        throw refusal
      })
      await expect(changeTheme('light')).rejects.toBe(refusal)
      await settle()
      expect(notices()).toHaveLength(1)
      expect(notices()[0]?.title).toBe(title)
      expect(notices()[0]?.content).toContain(message)
    },
  )

  it('reads the settings without a notice when the read is refused', async () => {
    const refusal = queueRefusal('IN0001.settingsCommitCoordinatorUnavailable')
    bridge.answer('get_app_settings', () => {
      throw refusal
    })
    await expect(getAppSettings()).rejects.toBe(refusal)
    await settle()
    expect(notices()).toEqual([])
  })
})
