// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import type { DockviewApi, IDockviewPanelProps, SerializedDockview } from 'dockview-vue'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import type { DockviewPanelDto } from '@/shared/events.generated'
import {
  installDockEnvironment,
  installFakeBridge,
  mountPage,
  setDockSize,
  until,
  type BridgeCall,
  type MountedPage,
} from './__tests__/dock-page'
import DockView from './DockView.vue'
import { registerDockPanel } from './panel-registry'

// A test panel that shows its parameters' `text`.
const TextPanel = defineComponent({
  props: {
    params: { type: Object as () => IDockviewPanelProps<{ text?: string }>, required: true },
  },
  setup: (props) => () =>
    h('p', { 'data-text-panel': props.params.api.id }, props.params.params.text ?? ''),
})

const leaf = (id: string, views: string[], size: number) => ({
  type: 'leaf',
  size,
  data: { id, views, activeView: views[0] },
})
const twoGroups = (panels: Record<string, unknown>): SerializedDockview =>
  ({
    activeGroup: 'a',
    grid: {
      width: 800,
      height: 600,
      orientation: 'HORIZONTAL',
      root: {
        type: 'branch',
        size: 600,
        data: [leaf('a', ['known'], 500), leaf('b', ['stray'], 300)],
      },
    },
    panels,
  }) as unknown as SerializedDockview
const stored = twoGroups({
  known: {
    id: 'known',
    contentComponent: 'text',
    title: 'Known',
    tabComponent: 'EditableTab',
    params: { text: 'hello' },
  },
  stray: { id: 'stray', contentComponent: 'retired-panel', title: 'Stray' },
})
const defaults: DockviewPanelDto[] = [
  { id: 'first', title: 'First', component: 'text', params: { text: 'one' } },
  {
    id: 'second',
    title: 'Second',
    component: 'text',
    params: { workspacePresetTitleKey: 'menu.orders' },
  },
]

interface View {
  page: MountedPage
  api: DockviewApi
  saves: { key: string; layout: SerializedDockview }[]
  calls: BridgeCall[]
}

async function mountDockView(
  storedLayout: unknown,
  options: { refuse?: boolean; pageQueue?: boolean; fromContext?: boolean } = {},
): Promise<View> {
  let tokens = 0
  const calls = installFakeBridge('main', {
    get_window_dockview_layout_for_key: () => {
      if (options.refuse) throw { code: 'WN0001', message: 'unavailable' }
      return storedLayout === undefined ? null : { dashboard: storedLayout }
    },
    begin_dockview_layout_save: () => `token-${++tokens}`,
    update_dockview_layout: () => null,
  })
  const saves: View['saves'] = []
  let api: DockviewApi | undefined
  // Without a saver of its own the view saves through the page's queue.
  const saver = {
    save: (key: string, layout: SerializedDockview) => Promise.resolve(saves.push({ key, layout })),
  }
  const page = mountPage(DockView, {
    layoutKey: 'dashboard',
    defaultPanels: defaults,
    ...(options.pageQueue ? {} : { saver }),
    // A new pop-up's layout comes in its window's context; the back end holds none for it yet.
    ...(options.fromContext
      ? {
          resolverDeps: {
            bootstrap: () => Promise.resolve({ dockviewLayouts: { dashboard: storedLayout } }),
            readLayout: () => Promise.resolve(null),
          },
        }
      : {}),
    onRestored: (restored: DockviewApi) => {
      api = restored
    },
  })
  await until(() => api !== undefined)
  return { page, api: api!, saves, calls }
}

// The microtask the library reports layout changes in, and a little more.
const settle = () => new Promise((resolve) => setTimeout(resolve, 20))

const tabTitles = (root: HTMLElement) =>
  [...root.querySelectorAll('.dock-tab-title')].map((tab) => tab.textContent)

let view: View | undefined

beforeAll(() => {
  installDockEnvironment()
  registerDockPanel('text', TextPanel)
})
beforeEach(() => {
  setLocale('en')
  setDockSize(800, 600)
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
})
afterEach(() => {
  view?.page.unmount()
  view = undefined
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

describe('DockView', () => {
  it('restores the stored layout: registered panels render, an unknown one shows its placeholder', async () => {
    view = await mountDockView(stored)
    const { root } = view.page
    await until(() => root.querySelector('[data-text-panel="known"]') !== null)
    expect(root.querySelector('[data-text-panel="known"]')!.textContent).toBe('hello')
    expect(tabTitles(root)).toEqual(['Known', 'Stray'])
    // The placeholder names the page by its tab's title, never by its component's name.
    const placeholder = root.querySelector('[data-unknown-panel="retired-panel"]')!.textContent
    expect(placeholder).toContain('"Stray"')
    expect(placeholder).not.toContain('retired-panel')
    expect(root.querySelector('[data-test="dock-view"]')!.getAttribute('data-restored')).toBe(
      'true',
    )
    // The unknown panel keeps its name for the next save.
    expect(view.api.toJSON().panels.stray).toMatchObject({
      contentComponent: 'retired-panel',
      title: 'Stray',
    })
  })

  it('without a stored layout shows the default panels, normalised, as tabs of one group', async () => {
    view = await mountDockView(undefined)
    await until(() => tabTitles(view!.page.root).length === 2)
    expect(tabTitles(view.page.root)).toEqual(['First', 'Orders'])
    expect(view.api.groups).toHaveLength(1)
    expect(view.api.getPanel('second')!.api.tabComponent).toBe('EditableTab')
  })

  it.each([
    { name: 'not an object', layout: 'garbage' },
    {
      name: 'a leaf for a root',
      layout: { grid: { root: { type: 'leaf', data: {} } }, panels: {} },
    },
    {
      name: 'no panels member',
      layout: {
        grid: {
          root: { type: 'branch', data: [leaf('a', ['x'], 10)] },
          width: 1,
          height: 1,
          orientation: 'HORIZONTAL',
        },
      },
    },
    {
      name: 'a group without an id',
      layout: {
        grid: {
          width: 1,
          height: 1,
          orientation: 'HORIZONTAL',
          root: {
            type: 'branch',
            size: 1,
            data: [{ type: 'leaf', size: 1, data: { views: ['x'] } }],
          },
        },
        panels: { x: { id: 'x', contentComponent: 'text' } },
      },
    },
    { name: 'groups without panels', layout: twoGroups({}) },
  ])(
    'a stored layout the library cannot restore ($name) shows the defaults, warns once, saves nothing',
    async ({ layout }) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      vi.spyOn(console, 'error').mockImplementation(() => {})
      view = await mountDockView(layout)
      await settle()
      expect(tabTitles(view.page.root)).toEqual(['First', 'Orders'])
      expect(
        warn.mock.calls.filter(([text]) => String(text).startsWith('[DockView]')),
      ).toHaveLength(1)
      expect(view.saves).toEqual([])
    },
  )

  it('puts up a layout of neither panels nor groups, as a move leaves one, empty', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    view = await mountDockView({
      grid: { width: 1, height: 1, orientation: 'HORIZONTAL', root: { type: 'branch', data: [] } },
      panels: {},
    })
    await settle()
    expect(tabTitles(view.page.root)).toEqual([])
    expect(view.api.groups).toHaveLength(0)
    expect(warn.mock.calls.filter(([text]) => String(text).startsWith('[DockView]'))).toEqual([])
    expect(view.saves).toEqual([])
  })

  // A pop-up closes once the user closed its last tab, as it does once a move took its last panel.
  it.each([
    { name: 'a pop-up closes', label: 'popup-1', closeWhenEmpty: true, closes: 1 },
    { name: 'Main stays', label: 'main', closeWhenEmpty: false, closes: 0 },
  ])('its last tab closed by the user, $name', async ({ label, closeWhenEmpty, closes }) => {
    setSessionWorkspaceId('Classic')
    const calls = installFakeBridge(label, {
      get_window_dockview_layout_for_key: () => ({ dashboard: stored }),
      dockview_transfer: (args) =>
        (args as { request: { action: string } }).request.action === 'register'
          ? { status: 'registered', token: 'token-1' }
          : { status: 'completed' },
      'plugin:window|close': () => null,
    })
    let api: DockviewApi | undefined
    const page = mountPage(DockView, {
      layoutKey: 'dashboard',
      saver: { save: () => Promise.resolve() },
      panelTransfer: true,
      closeWhenEmpty,
      onRestored: (restored: DockviewApi) => {
        api = restored
      },
    })
    view = { page, api: undefined as unknown as DockviewApi, saves: [], calls }
    await until(() => api !== undefined)
    view.api = api!
    const closeCalls = () => calls.filter((call) => call.command === 'plugin:window|close')
    api!.getPanel('known')!.api.close()
    await settle()
    expect(closeCalls()).toEqual([])
    api!.getPanel('stray')!.api.close()
    await settle()
    expect(closeCalls()).toHaveLength(closes)
  })

  it('saves nothing for the restore; each change is handed to the saver as the layout on screen', async () => {
    view = await mountDockView(stored)
    await settle()
    expect(view.saves).toEqual([])

    view.api.getPanel('known')!.api.setTitle('Renamed')
    await until(() => view!.saves.length === 1)
    view.api.addPanel({
      id: 'added',
      component: 'text',
      title: 'Added',
      position: { referencePanel: 'known', direction: 'below' },
    })
    await until(() => view!.saves.length === 2)
    expect(view.saves.map((save) => save.key)).toEqual(['dashboard', 'dashboard'])
    expect(view.saves[0]!.layout.panels.known!.title).toBe('Renamed')
    expect(view.saves[1]!.layout).toEqual(view.api.toJSON())
    // A panel added without a tab component has the editable tab too.
    await until(() => tabTitles(view!.page.root).includes('Added'))

    // A layout pass at the size it has changes nothing and is not saved.
    view.api.layout(800, 600, true)
    await settle()
    expect(view.saves).toHaveLength(2)
  })

  it("saves a layout its window's context brought once, at once, for the window to come back with it", async () => {
    view = await mountDockView(stored, { fromContext: true })
    await until(() => view!.saves.length === 1)
    expect(view.saves[0]!.key).toBe('dashboard')
    expect(view.saves[0]!.layout).toEqual(view.api.toJSON())
    expect(view.saves[0]!.layout.panels.known).toBeDefined()
    await settle()
    expect(view.saves).toHaveLength(1)
  })

  it('a layout the back end could not read is never saved over', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    view = await mountDockView(stored, { refuse: true })
    expect(tabTitles(view.page.root)).toEqual(['First', 'Orders'])
    view.api.getPanel('first')!.api.setTitle('Changed')
    await settle()
    expect(view.saves).toEqual([])
  })

  describe("through the page's layout save queue", () => {
    const updates = (calls: BridgeCall[]) =>
      calls.filter((call) => call.command === 'update_dockview_layout').map((call) => call.args)

    it.each([
      {
        name: 'a rename is saved under its token as the window, its workspace and its one key',
        workspace: 'Classic',
        change: (api: DockviewApi) => api.getPanel('known')!.api.setTitle('Renamed'),
        saved: (api: DockviewApi) => [
          {
            layoutDto: {
              label: 'main',
              workspaceId: 'Classic',
              dockviewLayouts: { dashboard: api.toJSON() },
            },
            saveToken: 'token-1',
          },
        ],
      },
      {
        name: 'a page without a workspace saves nothing',
        workspace: null,
        change: (api: DockviewApi) => api.getPanel('known')!.api.setTitle('Renamed'),
        saved: () => [],
      },
      {
        name: 'a layout left without panels is not saved',
        workspace: 'Classic',
        change: (api: DockviewApi) => api.clear(),
        saved: () => [],
      },
    ])('$name', async ({ workspace, change, saved }) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      setSessionWorkspaceId(workspace)
      view = await mountDockView(stored, { pageQueue: true })
      const { calls } = view
      await settle()
      change(view.api)
      const expected = JSON.parse(JSON.stringify(saved(view.api))) as unknown[]
      await settle()
      await until(() => updates(calls).length >= expected.length)
      await settle()
      expect(updates(calls)).toEqual(expected)
      if (expected.length === 0)
        expect(calls.map((call) => call.command)).not.toContain('begin_dockview_layout_save')
    })
  })
})
