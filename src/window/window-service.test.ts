// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLocale } from '@/i18n'
import type { ShellBridge } from '@/shell'
import type { OpenWindowRequest } from '@/shared/events.generated'
import {
  buildPopupWindowShellLayout,
  openMarketDepthWindows,
  openMonitorWindow,
  openStrategyContractEditor,
} from './window-openers'
import { WindowService } from './window-service'

// A bridge that answers every open with the label asked for, and keeps the requests.
function installBridge(label = 'main') {
  const requests: OpenWindowRequest[] = []
  const invoke = vi.fn((cmd: string, args?: unknown) => {
    expect(cmd).toBe('open_window')
    const request = (args as { request: OpenWindowRequest }).request
    requests.push(request)
    return Promise.resolve({ result: { label: request.label } })
  })
  const bridge: ShellBridge = {
    metadata: { currentWindow: { label } },
    invoke: invoke as ShellBridge['invoke'],
    listen: vi.fn(() => () => {}) as ShellBridge['listen'],
  }
  window.__OZMIRA_SHELL__ = bridge
  return { requests, invoke }
}

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/

beforeEach(() => {
  setLocale('en')
})

afterEach(() => {
  delete window.__OZMIRA_SHELL__
  delete window.__APP_SETTINGS__
  vi.useRealTimers()
})

describe('WindowService.openWindow', () => {
  it('fills every field the caller left out and answers the label', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_123 })
    const { requests } = installBridge('main')
    await expect(WindowService.openWindow()).resolves.toBe('window-1700000000123')
    expect(requests).toEqual([
      {
        label: 'window-1700000000123',
        title: null,
        url: '/popup',
        width: 800,
        height: 600,
        x: null,
        y: null,
        isMaximized: null,
        isMinimized: null,
        parentWindow: 'main',
        dockviewLayouts: null,
        dockviewPanels: null,
        panelStateMap: null,
        windowShellLayout: null,
        persistWorkspace: true,
      },
    ])
  })

  it('keeps what the caller gave, a false and a zero among it', async () => {
    const { requests } = installBridge('popup-a')
    const label = await WindowService.openWindow({
      label: 'x',
      title: 'T',
      url: '/monitoring',
      width: 300,
      height: 400,
      x: 0,
      y: 0,
      isMaximized: false,
      parentWindow: 'other',
      persistWorkspace: false,
    })
    expect(label).toBe('x')
    expect(requests[0]).toMatchObject({
      label: 'x',
      title: 'T',
      url: '/monitoring',
      width: 300,
      height: 400,
      x: 0,
      y: 0,
      isMaximized: false,
      parentWindow: 'other',
      persistWorkspace: false,
    })
  })

  it('passes a refusal on to the caller', async () => {
    installBridge()
    window.__OZMIRA_SHELL__!.invoke = vi.fn(() =>
      Promise.reject({ code: 'WN0001', detail: 'channel closed' }),
    ) as ShellBridge['invoke']
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(WindowService.openWindow({}, { silent: true })).rejects.toMatchObject({
      code: 'WN0001',
    })
  })
})

describe('buildPopupWindowShellLayout', () => {
  it.each<[string, unknown, string | null | undefined, string | null]>([
    ['linked by default', undefined, ' g1 ', 'g1'],
    ['linked when the setting is on', true, 'g1', 'g1'],
    ['unlinked when the setting is off', false, 'g1', null],
    ['no group when the opener has none', true, null, null],
    ['no group when the opener has a blank one', true, '  ', null],
  ])('%s', (_case, setting, opener, linked) => {
    window.__APP_SETTINGS__ = setting === undefined ? {} : { autoLinkPopupWindows: setting }
    expect(buildPopupWindowShellLayout(opener)).toEqual({
      activeMenu: null,
      collapsed: true,
      showSidebar: false,
      linkedGroupId: linked,
    })
  })
})

describe('openMarketDepthWindows', () => {
  it('opens one popup per instrument, one after another, numbered', async () => {
    const { requests } = installBridge('main')
    const labels = await openMarketDepthWindows(
      ['CME\\ES\\202612', 'CME\\NQ\\202612'],
      'g7',
      () => 42,
    )
    expect(labels).toEqual(['market-depth-42-1', 'market-depth-42-2'])
    expect(requests.map((r) => [r.label, r.url, r.width, r.height, r.title])).toEqual([
      [
        'market-depth-42-1',
        '/popup?layoutKey=market-depth',
        420,
        820,
        'Market Depth - CME\\ES\\202612',
      ],
      [
        'market-depth-42-2',
        '/popup?layoutKey=market-depth',
        420,
        820,
        'Market Depth - CME\\NQ\\202612',
      ],
    ])
    expect(requests[0]!.windowShellLayout?.linkedGroupId).toBe('g7')
    expect(requests[0]!.persistWorkspace).toBe(true)
    expect(requests[0]!.dockviewPanels).toEqual({
      'market-depth': [
        {
          id: 'market-depth',
          title: 'Market Depth - CME\\ES\\202612',
          component: 'dompanel',
          params: { contractId: 'CME\\ES\\202612' },
        },
      ],
    })
    expect(requests[0]!.dockviewLayouts).toEqual({
      'market-depth': {
        activeGroup: '1',
        grid: {
          width: 420,
          height: 820,
          orientation: 'HORIZONTAL',
          root: {
            type: 'branch',
            size: 820,
            data: [
              {
                type: 'leaf',
                size: 420,
                data: { id: '1', views: ['market-depth'], activeView: 'market-depth' },
              },
            ],
          },
        },
        panels: {
          'market-depth': {
            id: 'market-depth',
            contentComponent: 'dompanel',
            tabComponent: 'EditableTab',
            title: 'Market Depth - CME\\ES\\202612',
            params: { contractId: 'CME\\ES\\202612' },
          },
        },
      },
    })
  })

  it('opens one unnumbered popup without an instrument when none is given', async () => {
    const { requests } = installBridge()
    setLocale('zh')
    expect(await openMarketDepthWindows([], null, () => 7)).toEqual(['market-depth-7'])
    expect(requests[0]!.title).toBe('市场深度')
    expect(requests[0]!.dockviewPanels!['market-depth']![0]!.params).toBeNull()
  })

  it('waits for each open before the next', async () => {
    const { invoke } = installBridge()
    let release: () => void = () => {}
    invoke.mockImplementationOnce(
      (_cmd: string, args?: unknown) =>
        new Promise((resolve) => {
          release = () =>
            resolve({ result: { label: (args as { request: OpenWindowRequest }).request.label } })
        }),
    )
    const opening = openMarketDepthWindows(['a\\b\\c', 'd\\e\\f'], null, () => 1)
    await Promise.resolve()
    expect(invoke).toHaveBeenCalledTimes(1)
    release()
    await opening
    expect(invoke).toHaveBeenCalledTimes(2)
  })
})

describe('openMonitorWindow', () => {
  it.each<[string, string | undefined, string]>([
    [' CME\\ES\\202612 ', undefined, '/monitoring?contract=CME%5CES%5C202612'],
    ['CME\\ES\\202612', 'value', '/monitoring?contract=CME%5CES%5C202612&type=value'],
  ])('opens %j (%s) on its route, not kept', async (contract, type, url) => {
    const { requests } = installBridge()
    const label = await openMonitorWindow(contract, 'Value · CME\\ES\\202612', type)
    expect(label).toMatch(new RegExp(`^monitor-${UUID.source}`))
    expect(requests[0]).toMatchObject({
      url,
      title: 'Value · CME\\ES\\202612',
      width: 960,
      height: 700,
      persistWorkspace: false,
    })
  })

  it.each(['', '   ', 'ES', 'CME\\ES', 'CME\\\\202612', 'CME\\ES\\202612\\x'])(
    'opens nothing for %j',
    async (contract) => {
      const { invoke } = installBridge()
      expect(await openMonitorWindow(contract, 'Monitor')).toBeNull()
      expect(invoke).not.toHaveBeenCalled()
    },
  )
})

describe('openStrategyContractEditor', () => {
  it.each<[string, Parameters<typeof openStrategyContractEditor>[0], Record<string, string>]>([
    ['a new contract', { mode: 'create' }, { mode: 'create' }],
    [
      'a new contract from an outright',
      { mode: 'create', outright: 'CME\\ES\\202612' },
      { mode: 'create', outright: 'CME\\ES\\202612' },
    ],
    [
      'an existing contract',
      { mode: 'edit', contractName: 'ES Spread', contractDate: '202612' },
      { mode: 'edit', contractName: 'ES Spread', contractDate: '202612' },
    ],
    [
      'a monitored contract',
      {
        mode: 'edit',
        contractName: 'ES',
        contractDate: '202612',
        monitoring: { monitorRuleId: 'r1', monitorStGroup: null },
      },
      {
        mode: 'edit',
        contractName: 'ES',
        contractDate: '202612',
        monitoring: 'true',
        monitorRuleId: 'r1',
      },
    ],
  ])('opens %s', async (_case, query, search) => {
    const { requests } = installBridge()
    const label = await openStrategyContractEditor(query)
    expect(label).toMatch(new RegExp(`^strategy-contract-editor-${UUID.source}`))
    const request = requests[0]!
    const url = new URL(request.url!, 'http://page')
    expect(url.pathname).toBe('/strategy-contract-editor')
    expect(Object.fromEntries(url.searchParams)).toEqual(search)
    expect(request).toMatchObject({ width: 1200, height: 900, persistWorkspace: false })
  })
})
