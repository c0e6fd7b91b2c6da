// Main's alert notifications in a real Chromium page, where a closed notification leaves through
// an animation: alerts raised one after another leave one notification on screen, whether the
// page draws frames or not (a window that is hidden or behind others draws none, which the page
// cannot be made to be here, so animation frames are held back instead).
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, type App } from 'vue'
import { createPinia } from 'pinia'
import { ElNotification } from 'element-plus'
import 'element-plus/theme-chalk/base.css'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { MONITORING_TOPIC } from '@/state/monitoring/monitorStore'
import MonitorNotifications from './MonitorNotifications.vue'
import { alert, ES, NQ, snapshot, valueRule } from './testing/monitor-fixtures'

const drawFrame = window.requestAnimationFrame
let app: App | undefined

afterEach(() => {
  window.requestAnimationFrame = drawFrame
  app?.unmount()
  app = undefined
  ElNotification.closeAll()
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

/** The titles of the notifications a person sees: in the page and drawn. */
function onScreen(): string[] {
  return [...document.querySelectorAll<HTMLElement>('.monitor-alert-notification')]
    .filter((n) => n.isConnected && getComputedStyle(n).display !== 'none')
    .map((n) => n.querySelector('.el-notification__title')?.textContent?.trim() ?? '')
}

describe('alert notifications in Chromium', () => {
  it.each([
    ['a page that draws frames', true],
    ['a page that draws none', false],
  ])('one notification for three alerts raised in a row, in %s', async (_, frames) => {
    if (!frames) window.requestAnimationFrame = () => 0
    setLocale('en')
    const bridge = installFakeShellBridge()
    let revision = 1
    bridge.answer('monitor_snapshot', () => snapshot(revision))
    const root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(MonitorNotifications)
    app.use(createPinia())
    app.use(i18n)
    app.mount(root)
    await expect.poll(() => bridge.sent('monitor_snapshot').length).toBe(1)
    const raised = [
      alert(valueRule('a', ES, { name: 'First' })),
      alert(valueRule('b', NQ, { name: 'Second' })),
      alert(valueRule('c', ES, { name: 'Third' })),
    ]
    for (let count = 1; count <= raised.length; count += 1) {
      revision += 1
      bridge.emit(MONITORING_TOPIC, {
        kind: 'monitor-updated',
        snapshot: snapshot(revision, { activeAlerts: raised.slice(0, count) }),
      })
      const title = `Monitor: ${raised[count - 1]!.ruleName}`
      await expect.poll(() => onScreen().includes(title)).toBe(true)
    }
    // Longer than the leave animation takes.
    await new Promise((resolve) => setTimeout(resolve, 1000))
    expect(onScreen()).toEqual(['Monitor: Third'])
  })
})
