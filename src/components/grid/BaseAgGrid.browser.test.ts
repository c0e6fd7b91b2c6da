// A right click on a grid in a real Chromium page: on a row it opens the grid's own menu, and on a
// row or the grid's empty area it keeps the browser's menu (Back, Reload, ...) from opening over
// it, as the web view shows that menu for every right click whose default action goes on; a menu
// opened near the grid's right and bottom edges stays inside the grid, its Export sub-menu too.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import type { ColDef } from 'ag-grid-community'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import BaseAgGrid from './BaseAgGrid.vue'
import { readyGridApi } from './testing/grid-ready'

interface Fill {
  id: string
  contract: string
}
const columns: ColDef<Fill>[] = [{ field: 'contract', colId: 'contract', headerName: 'Contract' }]

let wrapper: VueWrapper | undefined
let pinia: Pinia
// Whether the default action of each right click went on, read once the event has passed
// every listener of the page.
let browserMenus: boolean[] = []
const listen = (event: Event) => browserMenus.push(!event.defaultPrevented)

beforeEach(() => {
  setLocale('en')
  pinia = createPinia()
  setActivePinia(pinia)
  installFakeShellBridge()
  browserMenus = []
  window.addEventListener('contextmenu', listen)
})

afterEach(() => {
  window.removeEventListener('contextmenu', listen)
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

describe('a right click on a grid in Chromium', () => {
  it.each<[string, string, boolean]>([
    ['a row', '.ag-row[row-index="0"] [col-id="contract"]', true],
    ["the grid's empty area", '.ag-grid-viewport', false],
  ])("on %s opens no browser menu over the grid's", async (_where, selector, gridMenu) => {
    wrapper = mount(BaseAgGrid, {
      props: {
        rowData: [{ id: 'f1', contract: 'SHFE\\ag\\202606' }],
        columnDefs: columns as unknown as ColDef<{ id: string }>[],
        height: '300px',
      },
      global: { plugins: [i18n, pinia] },
      attachTo: document.body,
    })
    await readyGridApi<Fill>(wrapper)
    const target = document.querySelector<HTMLElement>(selector)!
    // Low in the area, below the one row, for the empty area.
    await userEvent.click(target, {
      button: 'right',
      position: { x: 20, y: target.clientHeight - 10 },
    })
    await expect.poll(() => browserMenus).toEqual([false])
    await expect
      .poll(() => document.querySelector('[data-test="grid-row-menu"]') !== null)
      .toBe(gridMenu)
  })

  it('keeps a menu opened by the bottom right corner, and its sub-menu, inside the grid', async () => {
    wrapper = mount(BaseAgGrid, {
      props: {
        rowData: Array.from({ length: 12 }, (_, i) => ({ id: `f${i}`, contract: `C${i}` })),
        columnDefs: [{ ...columns[0], flex: 1 }] as unknown as ColDef<{ id: string }>[],
        height: '240px',
      },
      global: { plugins: [i18n, pinia] },
      attachTo: document.body,
    })
    ;(wrapper.element as HTMLElement).style.width = '420px'
    await readyGridApi<Fill>(wrapper)
    const host = document.querySelector<HTMLElement>('.base-ag-grid-host')!
    const inside = (element: Element | null) => {
      const box = element!.getBoundingClientRect()
      const area = host.getBoundingClientRect()
      return (
        box.width > 0 &&
        box.left >= area.left - 0.5 &&
        box.top >= area.top - 0.5 &&
        box.right <= area.right + 0.5 &&
        box.bottom <= area.bottom + 0.5
      )
    }
    // The lowest row in full view, by its right end.
    const cells = [...document.querySelectorAll<HTMLElement>('.ag-row [col-id="contract"]')]
    const cell = cells
      .filter((c) => c.getBoundingClientRect().bottom <= host.getBoundingClientRect().bottom)
      .sort((a, b) => b.getBoundingClientRect().top - a.getBoundingClientRect().top)[0]!
    await userEvent.click(cell, {
      button: 'right',
      position: { x: cell.clientWidth - 24, y: cell.clientHeight / 2 },
    })
    await expect
      .poll(() => inside(document.querySelector('[data-test="grid-row-menu"]')))
      .toBe(true)
    await userEvent.hover(document.querySelector('[data-test="grid-row-action-export"]')!)
    await expect.poll(() => inside(document.querySelector('.base-ag-grid-submenu'))).toBe(true)
  })
})
