// A dock view in a real Chromium page, where style sheets and layout are real: the panels of every
// group, a floating one included, space their controls by the window's density setting and follow
// it as it changes.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page } from '@vitest/browser/context'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import type { DockviewApi } from 'dockview-vue'
import 'element-plus/theme-chalk/base.css'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import { registerOrderEntryPanel } from '@/components/order-entry/register-order-entry-panel'
import { ORDER_ENTRY_PANEL_KEY } from '@/components/order-entry/order-entry-panel-key'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { installFakeBridge, mountPage, type MountedPage } from './__tests__/dock-page'
import DockView from './DockView.vue'

let mounted: MountedPage | undefined
let pinia: Pinia

beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: 1, uiScale: 100 })
  pinia = createPinia()
  setActivePinia(pinia)
  registerOrderEntryPanel()
})

afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  delete window.__APP_SETTINGS__
  delete window.__OZMIRA_SHELL__
  document.body.innerHTML = ''
})

async function mountDock(
  commands: Record<string, (args: unknown) => unknown> = {},
  props: Record<string, unknown> = {},
): Promise<DockviewApi> {
  await page.viewport(1200, 800)
  installFakeBridge('main', {
    get_window_dockview_layout_for_key: () => null,
    get_current_window_panel_state: () => ({}),
    get_halvo_contract_catalog: () => null,
    update_app_settings: () => ({ settingsRevision: 2, settings: {} }),
    ...commands,
  })
  let api: DockviewApi | undefined
  mounted = mountPage(
    DockView,
    {
      layoutKey: 'dashboard',
      defaultPanels: [{ id: 'ticket', title: 'Order Entry', component: ORDER_ENTRY_PANEL_KEY }],
      saver: { save: () => Promise.resolve() },
      onRestored: (restored: DockviewApi) => {
        api = restored
      },
      ...props,
    },
    [pinia],
  )
  mounted.root.style.height = '800px'
  await expect.poll(() => api).toBeDefined()
  return api!
}

const paddingOf = (selector: string) => {
  const element = document.querySelector<HTMLElement>(selector)
  return element === null ? undefined : getComputedStyle(element).paddingTop
}

describe('the dock view in Chromium', () => {
  it('spaces every panel by the density and follows a change of it', async () => {
    const api = await mountDock()
    // Beside the real panel, in a group of its own and floating, one this build has no component
    // for (its placeholder).
    api.addPanel({
      id: 'retired',
      title: 'Retired',
      component: 'retired-panel',
      position: { referencePanel: 'ticket', direction: 'right' },
    })
    api.addPanel({
      id: 'floating',
      title: 'Floating',
      component: 'retired-panel',
      floating: { width: 300, height: 200 },
    })
    const settings = useAppSettingsStore(pinia)
    const placeholders = () =>
      [...document.querySelectorAll<HTMLElement>('.dock-panel-unknown')]
        .filter((element) => element.offsetParent !== null)
        .map((element) => getComputedStyle(element).paddingTop)

    // Field gap 8 at comfortable; the placeholder's one and a half field gaps.
    await expect.poll(() => paddingOf('[data-test="order-entry-panel"]')).toBe('8px')
    await expect.poll(placeholders).toEqual(['12px', '12px'])
    for (const [density, field, placeholder] of [
      ['compact', '6px', '9px'],
      ['spacious', '10px', '15px'],
      ['comfortable', '8px', '12px'],
    ] as const) {
      settings.setUiDensity(density)
      await expect
        .poll(() => paddingOf('[data-test="order-entry-panel"]'), { message: density })
        .toBe(field)
      await expect.poll(placeholders, { message: density }).toEqual([placeholder, placeholder])
    }
  })

  it('takes a panel dropped in from another window once its last panel has gone', async () => {
    const prepares: unknown[] = []
    const api = await mountDock(
      {
        dockview_transfer: (args) => {
          const request = (args as { request: { action: string } }).request
          if (request.action === 'register') return { status: 'registered', token: 'own' }
          if (request.action === 'prepare') prepares.push(request)
          return { status: 'failed', uncertain: false }
        },
      },
      { panelTransfer: true },
    )
    api.getPanel('ticket')!.api.close()
    await expect.poll(() => api.groups.length).toBe(0)
    // A tab of another window dragged over the empty view and dropped in its middle.
    const ticket = {
      token: 'theirs',
      windowLabel: 'popup-1',
      workspaceId: 'Classic',
      panelId: 'orders',
      issuedAt: Date.now(),
      uiGeneration: 1,
    }
    const area = document.querySelector<HTMLElement>('.dv-dockview')!
    const box = area.getBoundingClientRect()
    const data = new DataTransfer()
    data.setData('application/x-ozmira-halvo-panel', JSON.stringify(ticket))
    const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }
    for (const kind of ['dragenter', 'dragover', 'drop']) {
      area.dispatchEvent(
        new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: data, ...at }),
      )
    }
    // The move is prepared for this view, whichever other views its window holds.
    await expect
      .poll(() => prepares)
      .toEqual([{ action: 'prepare', ticket, layoutKey: 'dashboard' }])
  })
})
