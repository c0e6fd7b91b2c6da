import { afterEach, describe, expect, it } from 'vitest'
import { setLocale } from '@/i18n'
import { normalizeLayout, normalizePanelDefinitions } from './layout-normalize'

describe('restoring a layout', () => {
  afterEach(() => {
    setLocale('en')
  })

  const saved = {
    activeGroup: '1',
    grid: { root: { type: 'branch', data: [] } },
    panels: {
      orders: {
        id: 'orders',
        contentComponent: 'orders',
        title: 'Orders',
        params: { workspacePresetTitleKey: 'menu.orders', dockviewKey: 'dashboard' },
      },
      renamed: {
        id: 'renamed',
        contentComponent: 'trades',
        title: 'My fills',
        tabComponent: 'PlainTab',
        params: { panelTransferRevision: 'r1' },
      },
      unknown: {
        id: 'unknown',
        title: 'Kept',
        tabComponent: '',
        params: { workspacePresetTitleKey: 'menu.noSuchPage' },
      },
    },
  }

  it.each([
    { locale: 'en', title: 'Orders' },
    { locale: 'zh', title: '委托' },
  ])('gives preset panels their $locale title and every panel a tab', ({ locale, title }) => {
    setLocale(locale)
    const before = JSON.stringify(saved)
    const restored = normalizeLayout(saved)
    expect(restored.panels.orders).toEqual({
      id: 'orders',
      contentComponent: 'orders',
      title,
      tabComponent: 'EditableTab',
      params: { dockviewKey: 'dashboard' },
    })
    // A panel the user renamed, with a tab of its own, is left as it was.
    expect(restored.panels.renamed).toEqual(saved.panels.renamed)
    // A key with no text anywhere keeps the saved title; the key still goes.
    expect(restored.panels.unknown).toEqual({
      id: 'unknown',
      title: 'Kept',
      tabComponent: 'EditableTab',
      params: {},
    })
    expect(restored.grid).toEqual(saved.grid)
    expect(JSON.stringify(saved)).toBe(before)
  })

  it('restores default panel definitions the same way', () => {
    setLocale('zh')
    expect(
      normalizePanelDefinitions([
        {
          id: 'p',
          title: 'Positions',
          component: 'positions',
          params: { workspacePresetTitleKey: 'menu.positions' },
        },
        { id: 'q', title: 'Q', component: 'quotes' },
      ]),
    ).toEqual([
      { id: 'p', title: '持仓', component: 'positions', tabComponent: 'EditableTab', params: {} },
      { id: 'q', title: 'Q', component: 'quotes', tabComponent: 'EditableTab' },
    ])
  })

  it.each([null, 'text', [1], { grid: {} }, { panels: null }])(
    'returns what is no layout with panels unchanged: %j',
    (value) => {
      expect(normalizeLayout(value)).toBe(value)
    },
  )
})
