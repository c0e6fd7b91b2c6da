// The grid's flashing cells in a real Chromium page over the real settings store: a changed price
// tints its cell briefly; the market price flash switch off ends a running tint at once and lets
// no change tint; a window opened with the switch off never tints.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import type { ColDef, GridApi } from 'ag-grid-community'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import BaseAgGrid from './BaseAgGrid.vue'
import { FLASHING_CELL_CLASS, FlashCell } from './FlashCell'
import { readyGridApi } from './testing/grid-ready'

interface Quote {
  id: string
  last: number
}
const columns: ColDef<Quote>[] = [
  { field: 'id', colId: 'id' },
  {
    field: 'last',
    colId: 'last',
    cellRenderer: FlashCell,
    valueFormatter: (p) => Number(p.value).toFixed(2),
  },
]

let wrapper: VueWrapper | undefined
let pinia: Pinia
let revision = 1

beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  const bridge = installFakeShellBridge()
  bridge.answer('update_app_settings', () => ({ settingsRevision: (revision += 1), settings: {} }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  delete window.__APP_SETTINGS__
  document.body.innerHTML = ''
})

async function mountGrid(settings: Record<string, unknown>): Promise<GridApi<Quote>> {
  window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: revision, uiScale: 100, ...settings })
  pinia = createPinia()
  setActivePinia(pinia)
  useAppSettingsStore(pinia)
  const host = document.createElement('div')
  host.style.cssText = 'width: 600px; height: 300px'
  document.body.append(host)
  wrapper = mount(BaseAgGrid<Quote>, {
    props: { rowData: [{ id: 'ag', last: 5000 }], columnDefs: columns },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  const api = await readyGridApi<Quote>(wrapper)
  await expect.poll(() => cell()?.textContent).toBe('5000.00')
  return api
}

const cell = () => document.querySelector<HTMLElement>('.ag-row [col-id="last"]')
const flashing = () => cell()?.classList.contains(FLASHING_CELL_CLASS) ?? false

// A new price for the row; whether its cell is tinted right after the grid drew it (the grid
// draws a transaction's changes before it returns, so no flash's time has passed).
async function quote(api: GridApi<Quote>, last: number): Promise<boolean> {
  api.applyTransaction({ update: [{ id: 'ag', last }] })
  const tinted = flashing()
  await expect.poll(() => cell()?.textContent).toBe(last.toFixed(2))
  return tinted
}

describe('a flashing grid cell in Chromium', () => {
  it('tints a changed price briefly, never an unchanged one, and none while switched off', async () => {
    const api = await mountGrid({})
    const settings = useAppSettingsStore(pinia)
    // Drawn again with the same value (say, in another language): no tint.
    api.refreshCells({ force: true })
    expect(flashing()).toBe(false)

    expect(await quote(api, 5001)).toBe(true)
    await expect.poll(flashing).toBe(false)

    api.applyTransaction({ update: [{ id: 'ag', last: 5002 }] })
    const tinted = flashing()
    settings.setMarketPriceFlash(false)
    expect([tinted, flashing()], 'a running tint ends as the switch goes off').toEqual([
      true,
      false,
    ])
    expect(await quote(api, 5003)).toBe(false)

    settings.setMarketPriceFlash(true)
    expect(await quote(api, 5004)).toBe(true)
  })

  it('never tints in a window opened with the switch off', async () => {
    const api = await mountGrid({ marketPriceFlashEnabled: false })
    expect(await quote(api, 5001)).toBe(false)
  })
})
