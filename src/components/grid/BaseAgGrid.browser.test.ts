// A right click on a grid in a real Chromium page: on a row it opens the grid's own menu, and on a
// row or the grid's empty area it keeps the browser's menu (Back, Reload, ...) from opening over
// it, as the web view shows that menu for every right click whose default action goes on; a menu
// opened near the window's right and bottom edges stays whole inside the window, its Export
// sub-menu too, even where the grid's panel is shorter than the menu.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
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

// How long a pointer action may take once its element stands ready: the pointer's own work (the
// selector resolved, the events dispatched), far below the test's time limit, so that one that
// never ends fails with Playwright's own account of it instead of the test's bare time-out.
const POINTER_ACTION_MS = 10_000

// A short name of an element for a failure's message.
function named(element: Element): string {
  const classes = [...element.classList]
    .slice(0, 3)
    .map((c) => `.${c}`)
    .join('')
  const test = element.getAttribute('data-test')
  return `<${element.tagName.toLowerCase()}${classes}${test ? ` data-test="${test}"` : ''}>`
}

/**
 * Waits, within the poll's deadline, for what a real pointer at `position` (from the element's top
 * left corner, as Playwright takes it) needs: the element in the page, standing still (the same
 * box on two polls running) and on top there, so that the events reach it; a failure names what
 * was missing (gone, moving, outside the window, or the element that covers it). Playwright's own
 * checks wait for the same as long as the test has time left, and end in nothing but the test's
 * time-out.
 */
async function standingAt(element: HTMLElement, position: { x: number; y: number }): Promise<void> {
  let last = ''
  await expect
    .poll(() => {
      if (!element.isConnected) return 'gone from the page'
      const box = element.getBoundingClientRect()
      const place = `${box.left} ${box.top} ${box.width} ${box.height}`
      const still = place === last
      last = place
      if (!still) return `moving (at ${place})`
      const hit = document.elementFromPoint(box.left + position.x, box.top + position.y)
      if (hit === null) return `outside the window (at ${place})`
      return element.contains(hit) ? 'ready' : `covered by ${named(hit)}`
    })
    .toBe('ready')
}

// A real right click at `position` once the element stands ready there; a hover over its middle.
async function rightClick(element: HTMLElement, position: { x: number; y: number }): Promise<void> {
  await standingAt(element, position)
  await userEvent.click(element, {
    button: 'right',
    position,
    force: true,
    timeout: POINTER_ACTION_MS,
  })
}
async function hover(element: HTMLElement): Promise<void> {
  const position = { x: element.clientWidth / 2, y: element.clientHeight / 2 }
  await standingAt(element, position)
  await userEvent.hover(element, { position, force: true, timeout: POINTER_ACTION_MS })
}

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
    await rightClick(target, { x: 20, y: target.clientHeight - 10 })
    await expect.poll(() => browserMenus).toEqual([false])
    await expect
      .poll(() => document.querySelector('[data-test="grid-row-menu"]') !== null)
      .toBe(gridMenu)
  })

  it.each<[string, string]>([
    ['taller than the menu', '240px'],
    ['shorter than the menu', '120px'],
  ])(
    'shows a menu opened by the corner of a panel %s, and its sub-menu, whole in the window',
    async (_panel, height) => {
      await page.viewport(1000, 700)
      // The panel stands at the window's bottom right corner and, as a dock cell does, cuts off
      // whatever passes its edges.
      const panel = document.createElement('div')
      panel.style.cssText = `position: absolute; left: 580px; top: calc(700px - ${height}); width: 420px; height: ${height}; overflow: hidden`
      document.body.appendChild(panel)
      wrapper = mount(BaseAgGrid, {
        props: {
          rowData: Array.from({ length: 12 }, (_, i) => ({ id: `f${i}`, contract: `C${i}` })),
          columnDefs: [{ ...columns[0], flex: 1 }] as unknown as ColDef<{ id: string }>[],
          height,
        },
        global: { plugins: [i18n, pinia] },
        attachTo: panel,
      })
      await readyGridApi<Fill>(wrapper)
      // Whole in the window and drawn on top: nothing else is hit at its corners.
      const whole = (element: Element | null) => {
        if (element === null) return false
        const box = element.getBoundingClientRect()
        const corners = [
          [box.left + 2, box.top + 2],
          [box.right - 2, box.top + 2],
          [box.left + 2, box.bottom - 2],
          [box.right - 2, box.bottom - 2],
        ]
        return (
          box.width > 0 &&
          box.left >= -0.5 &&
          box.top >= -0.5 &&
          box.right <= window.innerWidth + 0.5 &&
          box.bottom <= window.innerHeight + 0.5 &&
          corners.every(([x, y]) => element.contains(document.elementFromPoint(x!, y!)))
        )
      }
      // The first row, by its right end: near the window's edges either way.
      const cell = document.querySelector<HTMLElement>(
        '.ag-row[row-index="0"] [col-id="contract"]',
      )!
      await rightClick(cell, { x: cell.clientWidth - 24, y: cell.clientHeight / 2 })
      await expect
        .poll(() => whole(document.querySelector('[data-test="grid-row-menu"]')))
        .toBe(true)
      await hover(document.querySelector<HTMLElement>('[data-test="grid-row-action-export"]')!)
      await expect.poll(() => whole(document.querySelector('.base-ag-grid-submenu'))).toBe(true)
    },
  )
})
