// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import type { DockviewPanelDto } from '@/shared/events.generated'
import { installFakeBridge } from './__tests__/dock-page'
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

  it('outside the desktop program shows the default panels without asking anything', async () => {
    const bootstrap = vi.fn()
    const readLayout = vi.fn()
    const resolved = await resolveDockLayout(undefined, 'g1', defaults, { bootstrap, readLayout })
    expect(resolved).toEqual({ source: 'default', panels: normalisedDefaults })
    expect(bootstrap).not.toHaveBeenCalled()
    expect(readLayout).not.toHaveBeenCalled()
  })
})
