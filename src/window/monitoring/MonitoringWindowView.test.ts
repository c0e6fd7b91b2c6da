// @vitest-environment jsdom
// The monitoring window over a stand-in bridge: the panel on the address's contract and type, the
// user guides from the panel's guide link with the way back to the plain panel.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { ElNotification } from 'element-plus'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import {
  installDockEnvironment,
  installFakeBridge,
  mountPage,
  until,
  type MountedPage,
} from '@/dockview/__tests__/dock-page'
import { ES, row, snapshot, valueRule } from '@/components/monitoring/testing/monitor-fixtures'
import MonitoringWindowView from './MonitoringWindowView.vue'

let page: MountedPage | undefined

beforeAll(() => installDockEnvironment())
beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  installFakeBridge('monitor-1', {
    update_window_shell_state: () => null,
    get_current_window_shell_state: () => null,
    list_linked_window_groups: () => ({ groups: [] }),
    monitor_snapshot: () =>
      snapshot(2, { rows: [row(valueRule('a', ES)), row(valueRule('b', 'CME\\NQ\\202612'))] }),
  })
})
afterEach(async () => {
  page?.unmount()
  page = undefined
  ElNotification.closeAll()
  await new Promise((resolve) => setTimeout(resolve, 10))
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function open(path: string): Promise<HTMLElement> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/monitoring', component: MonitoringWindowView }],
  })
  await router.push(path)
  page = mountPage(RouterView, {}, [createPinia(), router])
  return page.root
}

const summary = (root: HTMLElement) =>
  root.querySelector('[data-test="monitor-summary"]')?.textContent?.trim()

describe('the monitoring window', () => {
  it('filters by its contract on its type, and after the guides shows the plain panel', async () => {
    const root = await open('/monitoring?contract=CME%5CES%5C202612&type=value')
    await until(() => summary(root) === '1 rules · 0 active alerts')
    // Opened on a type, it opens no editor of its own.
    expect(document.querySelector('[data-test="monitor-rule-editor"]')).toBeNull()
    root.querySelector<HTMLElement>('[data-test="user-guide-link"]')!.click()
    await until(() => root.querySelector('[data-test="monitoring-window-back"]') !== null)
    expect(root.querySelector('[data-test="monitor-panel"]')).toBeNull()
    root.querySelector<HTMLElement>('[data-test="monitoring-window-back"]')!.click()
    await until(() => summary(root) === '2 rules · 0 active alerts')
  })
})
