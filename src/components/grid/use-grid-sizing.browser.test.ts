// The data grid's sizes in a real Chromium page over the real settings store and style sheet: a
// new interface scale or text size lays the standing grid's columns out again (initial widths and
// the user's own included), a saved view keeps its widths as at 100 % and reads the same at any
// scale, and a header too narrow for its name, at any text size, is widened until it shows whole.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h } from 'vue'
import type { ColDef, GridApi } from 'ag-grid-community'
import 'element-plus/theme-chalk/base.css'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { applyTextScaleToRoot, applyUiScaleToRoot } from '@/state/settings/root-element'
import '@/state/settings/root-settings.css'
import BaseAgGrid from './BaseAgGrid.vue'
import { applyGridUiState, collectGridUiState, type GridUiState } from './grid-ui-state'
import { readyGridApi } from './testing/grid-ready'

interface Row {
  id: string
}

let wrapper: VueWrapper | undefined
let pinia: Pinia
let revision = 1

beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  installFakeShellBridge().answer('update_app_settings', () => ({
    settingsRevision: (revision += 1),
    settings: {},
  }))
  window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: revision, uiScale: 100 })
  pinia = createPinia()
  setActivePinia(pinia)
  useAppSettingsStore(pinia)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  delete (window as { __APP_SETTINGS__?: unknown }).__APP_SETTINGS__
  applyUiScaleToRoot(100)
  applyTextScaleToRoot(100)
  document.body.innerHTML = ''
})

async function grid(columnDefs: ColDef<Row>[]): Promise<GridApi<Row>> {
  const Page = defineComponent({
    setup: () => () =>
      h('div', { style: 'width: 3000px; height: 300px' }, [
        h(BaseAgGrid<Row>, { rowData: [{ id: 'SHFE\\ag\\202606' }], columnDefs }),
      ]),
  })
  wrapper = mount(Page, { global: { plugins: [pinia, i18n] }, attachTo: document.body })
  return readyGridApi<Row>(wrapper)
}

const widthsOf = (api: GridApi<Row>, ids: string[]) =>
  Object.fromEntries(ids.map((id) => [id, api.getColumn(id)!.getActualWidth()]))

describe("the data grid's sizes in Chromium", () => {
  it('lays its columns out again at a new scale, and keeps saved widths as at 100 %', async () => {
    const settings = useAppSettingsStore(pinia)
    const api = await grid([
      { colId: 'first', field: 'id', headerName: 'A', initialWidth: 100 },
      { colId: 'second', field: 'id', headerName: 'B', width: 120, minWidth: 60 },
    ])
    // The user drags the second column wider.
    api.setColumnWidths([{ key: 'second', newWidth: 150 }], true, 'uiColumnResized')
    const saved = collectGridUiState(api)
    const savedWidths = (state: GridUiState) =>
      Object.fromEntries(state.columnState.map((column) => [column.colId, column.width]))
    expect(savedWidths(saved)).toEqual({ first: 100, second: 150 })

    settings.setUiScale(250)
    await expect.poll(() => widthsOf(api, ['first', 'second'])).toEqual({ first: 250, second: 375 })
    expect(savedWidths(collectGridUiState(api))).toEqual({ first: 100, second: 150 })

    // A text size larger than the scale widens the columns with the text.
    settings.setTextScale(300)
    await expect.poll(() => widthsOf(api, ['first', 'second'])).toEqual({ first: 300, second: 450 })

    // A view saved at 100 % reads the same here.
    api.setColumnWidths([{ key: 'second', newWidth: 600 }], true, 'uiColumnResized')
    applyGridUiState(api, saved)
    expect(widthsOf(api, ['first', 'second'])).toEqual({ first: 300, second: 450 })
  })

  it.each([100, 300])(
    'widens a column until its header shows its whole name at text size %i %%',
    async (textScale) => {
      const settings = useAppSettingsStore(pinia)
      settings.setTextScale(textScale)
      applyTextScaleToRoot(textScale)
      const api = await grid([
        { colId: 'narrow', field: 'id', headerName: 'Last Size', width: 60 },
        { colId: 'shared', field: 'id', headerName: 'Remaining Quantity', flex: 1, minWidth: 40 },
        { colId: 'rest', field: 'id', headerName: 'Z', width: 2400 },
      ])
      const whole = () =>
        [...document.querySelectorAll<HTMLElement>('.ag-header-cell-text')].every((text) => {
          const range = document.createRange()
          range.selectNodeContents(text)
          return range.getBoundingClientRect().width <= text.getBoundingClientRect().width + 0.5
        })
      await expect.poll(whole).toBe(true)
      expect(api.getColumn('narrow')!.getActualWidth()).toBeGreaterThan(60)
    },
  )
})
