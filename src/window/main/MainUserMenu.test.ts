// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia } from 'pinia'
import { SessionService } from '@/application/auth'
import { setLocale } from '@/i18n'
import {
  installFakeBridge,
  mountPage,
  until,
  type MountedPage,
} from '@/dockview/__tests__/dock-page'
import { useAuthStore } from '@/state/auth/auth-store'
import MainUserMenu from './MainUserMenu.vue'

let page: MountedPage | undefined

beforeEach(() => setLocale('en'))
afterEach(() => {
  page?.unmount()
  page = undefined
  document.body.innerHTML = ''
  delete window.__OZMIRA_SHELL__
})

describe('MainUserMenu', () => {
  it.each([
    { answer: true, sent: 1 },
    { answer: false, sent: 0 },
  ])(
    "the user menu's Logout asks first; answered $answer, sent $sent",
    async ({ answer, sent }) => {
      const calls = installFakeBridge('main', { logout: () => 'success' })
      const pinia = createPinia()
      useAuthStore(pinia).setAuth('token', { username: 'trader one', traderAccs: [] })
      const dialog = vi.fn().mockResolvedValue(answer)
      // The question is the test's; the command goes over the bridge as the page sends it.
      page = mountPage(MainUserMenu, { logoutDeps: { dialog, logout: SessionService.logout } }, [
        pinia,
      ])

      const menu = page.root.querySelector<HTMLElement>('[data-test="user-menu"]')
      expect(menu?.textContent?.trim()).toBe('trader one')
      menu!.click()
      await until(() => document.querySelector('[data-test="logout"]') !== null)
      const item = document.querySelector<HTMLElement>('[data-test="logout"]')!
      expect(item.textContent?.trim()).toBe('Logout')
      item.click()
      await until(() => dialog.mock.calls.length === 1)
      const logouts = () => calls.filter((call) => call.command === 'logout').length
      if (sent > 0) await until(() => logouts() === sent)
      // A cancel sends nothing: the answer has been read once the task after it runs.
      else await new Promise((resolve) => setTimeout(resolve, 0))
      expect(logouts()).toBe(sent)
    },
  )
})
