// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import type { DockviewPanelDto } from '@/shared/events.generated'
import { installFakeBridge } from './__tests__/dock-page'
import { normalizeLayout } from './layout-normalize'
import { layoutResolverDeps, resolveDockLayout } from './layout-resolver'

const defaults: DockviewPanelDto[] = [
  {
    id: 'orders',
    title: 'Orders',
    component: 'orders',
    params: { workspacePresetTitleKey: 'menu.orders' },
  },
]
const layout = (title: string) => ({
  grid: { root: { type: 'branch', data: [] } },
  panels: {
    p: {
      id: 'p',
      contentComponent: 'orders',
      title,
      params: { workspacePresetTitleKey: 'menu.trades', keep: 1 },
    },
  },
})
const normalised = (title: string) => ({
  grid: { root: { type: 'branch', data: [] } },
  panels: {
    p: {
      id: 'p',
      contentComponent: 'orders',
      title,
      tabComponent: 'EditableTab',
      params: { keep: 1 },
    },
  },
})
const normalisedDefaults = [
  { ...defaults[0], title: 'Orders', tabComponent: 'EditableTab', params: {} },
]

beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
})
afterEach(() => {
  delete window.__WINDOW_BOOTSTRAP__
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

describe('resolveDockLayout', () => {
  const cases: {
    name: string
    injected?: Record<string, unknown> | null
    stored?: unknown
    refused?: boolean
    expected: unknown
    asksBackEnd: boolean
  }[] = [
    {
      name: 'the context carries the key: its layout, the back end not asked',
      injected: { g1: layout('Injected') },
      stored: { g1: layout('Stored') },
      expected: { source: 'bootstrap', layout: normalised('Trade Fills') },
      asksBackEnd: false,
    },
    {
      name: 'the context carries other keys only: the back end',
      injected: { other: layout('Other') },
      stored: { g1: layout('Stored') },
      expected: { source: 'backend', layout: normalised('Trade Fills') },
      asksBackEnd: true,
    },
    {
      name: 'a null layout in the context is no layout: the back end',
      injected: { g1: null },
      stored: { g1: layout('Stored') },
      expected: { source: 'backend', layout: normalised('Trade Fills') },
      asksBackEnd: true,
    },
    {
      name: 'the back end holds nothing for the window: the default panels',
      stored: null,
      expected: { source: 'default', panels: normalisedDefaults },
      asksBackEnd: true,
    },
    {
      name: 'the back end holds null under the key: the default panels',
      stored: { g1: null },
      expected: { source: 'default', panels: normalisedDefaults },
      asksBackEnd: true,
    },
    {
      name: 'the back end refuses: the default panels, marked as not read',
      refused: true,
      expected: { source: 'default', panels: normalisedDefaults, readFailed: true },
      asksBackEnd: true,
    },
  ]

  it.each(cases)('$name', async ({ injected, stored, refused, expected, asksBackEnd }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    window.__WINDOW_BOOTSTRAP__ = {
      label: 'popup-1',
      workspaceId: 'Classic',
      dockviewLayouts: injected ?? null,
    }
    const calls = installFakeBridge('popup-1', {
      get_window_dockview_layout_for_key: () => {
        if (refused) throw { code: 'WN0001', message: 'no cache' }
        return stored
      },
    })
    const resolved = await resolveDockLayout('popup-1', 'g1', defaults, layoutResolverDeps)
    expect(resolved).toEqual(expected)
    const reads = calls.filter((call) => call.command === 'get_window_dockview_layout_for_key')
    expect(reads).toEqual(
      asksBackEnd
        ? [
            {
              command: 'get_window_dockview_layout_for_key',
              args: { req: { windowLabel: 'popup-1', layoutKey: 'g1' } },
            },
          ]
        : [],
    )
  })

  it('takes the context once per window and key: a second view of the key (or a reload) reads the back end', async () => {
    window.__WINDOW_BOOTSTRAP__ = {
      label: 'popup-1',
      workspaceId: 'Classic',
      dockviewLayouts: { g1: layout('Injected'), g2: layout('Injected') },
    }
    installFakeBridge('popup-1', {
      get_window_dockview_layout_for_key: () => ({ g1: layout('Stored') }),
    })
    const sources = []
    for (const key of ['g1', 'g1', 'g2'])
      sources.push((await resolveDockLayout('popup-1', key, [], layoutResolverDeps)).source)
    expect(sources).toEqual(['bootstrap', 'backend', 'bootstrap'])

    // A reload of the page keeps the claims in the session.
    clearWindowBootstrapCache(true)
    expect((await resolveDockLayout('popup-1', 'g2', [], layoutResolverDeps)).source).toBe(
      'default',
    )
  })

  // What the moves left of a page: no panel.
  const emptied = { grid: { root: { type: 'branch', data: [] } }, panels: {} }
  const emptiedCases: {
    name: string
    label: string
    stored: unknown
    expected: unknown
    asksBackEnd: boolean
  }[] = [
    {
      name: "Main's emptied page whose panel is gone: the back end holds none, the default panels",
      label: 'main',
      stored: null,
      expected: { source: 'default', panels: normalisedDefaults },
      asksBackEnd: true,
    },
    {
      name: "Main's emptied page whose panel lives on: empty, as the back end still holds it",
      label: 'main',
      stored: { g1: emptied },
      expected: { source: 'backend', layout: normalizeLayout(emptied) },
      asksBackEnd: true,
    },
    {
      name: "a new pop-up's empty layout, its panels to come: taken as it is",
      label: 'popup-1',
      stored: null,
      expected: { source: 'bootstrap', layout: normalizeLayout(emptied) },
      asksBackEnd: false,
    },
  ]

  it.each(emptiedCases)('$name', async ({ label, stored, expected, asksBackEnd }) => {
    window.__WINDOW_BOOTSTRAP__ = {
      label,
      workspaceId: 'Classic',
      dockviewLayouts: { g1: emptied },
    }
    const calls = installFakeBridge(label, { get_window_dockview_layout_for_key: () => stored })
    expect(await resolveDockLayout(label, 'g1', defaults, layoutResolverDeps)).toEqual(expected)
    const reads = calls.filter((call) => call.command === 'get_window_dockview_layout_for_key')
    expect(reads.length).toBe(asksBackEnd ? 1 : 0)
  })

  it('outside the desktop program shows the default panels without asking anything', async () => {
    const bootstrap = vi.fn()
    const readLayout = vi.fn()
    const resolved = await resolveDockLayout(undefined, 'g1', defaults, { bootstrap, readLayout })
    expect(resolved).toEqual({ source: 'default', panels: normalisedDefaults })
    expect(bootstrap).not.toHaveBeenCalled()
    expect(readLayout).not.toHaveBeenCalled()
  })
})
