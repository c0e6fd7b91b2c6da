import { describe, expect, it, vi } from 'vitest'
import type { WindowBootstrapPayload } from '@/bootstrap/window'
import type { WindowShellSnapshotDto } from '@/shared/events.generated'
import type { WindowType } from '@/window/window-types'
import {
  defaultShellSnapshot,
  resolveShellSnapshot,
  restoreShellSnapshot,
  SHELL_RESOLVER_CONSUMER,
} from './shell-resolver'

const MENU = ['watchlist', 'orders', 'adapter-management']

function shell(
  activeMenu: string | null,
  linkedGroupId?: string | null,
  extra: Partial<WindowShellSnapshotDto> = {},
): WindowShellSnapshotDto {
  return { activeMenu, collapsed: false, showSidebar: true, linkedGroupId, ...extra }
}

function context(windowShellLayout: WindowShellSnapshotDto | null): WindowBootstrapPayload {
  return {
    label: 'popup-1',
    workspaceId: 'Classic',
    parentWindow: 'main',
    dockviewLayouts: null,
    dockviewPanels: null,
    panelStateMap: null,
    windowShellLayout,
  }
}

describe('restoring a snapshot', () => {
  it.each([
    ['a menu entry the window has', shell('orders'), MENU, 'orders'],
    [
      'the connections entry under its new key',
      shell('broker-connections'),
      MENU,
      'adapter-management',
    ],
    ['an entry the menu lacks: the first', shell('charts'), MENU, 'watchlist'],
    ['none: the first', shell(null), MENU, 'watchlist'],
    ['none without a menu', shell(null), [], null],
    ['an entry without a menu', shell('orders'), [], null],
  ])('%s', (_name, sent, menu, active) => {
    expect(restoreShellSnapshot(sent, menu).activeMenu).toBe(active)
  })

  it.each([
    [' group-a ', 'group-a'],
    ['   ', null],
    [null, null],
    [undefined, null],
  ])('the group %j is kept as %j', (group, kept) => {
    expect(restoreShellSnapshot(shell('orders', group), MENU).linkedGroupId).toBe(kept)
  })
})

describe('the first snapshot of a window', () => {
  const fromBackend = shell('orders', 'group-b', { collapsed: true })
  const fromContext = shell(null, ' group-c ', { collapsed: true, showSidebar: false })

  it.each<{
    name: string
    type: WindowType
    bootstrap: WindowShellSnapshotDto | null
    reply: WindowShellSnapshotDto | null | 'fails'
    expected: Required<WindowShellSnapshotDto>
    asked: boolean
  }>([
    {
      name: 'Main with a stored snapshot',
      type: 'main',
      bootstrap: null,
      reply: fromBackend,
      expected: {
        activeMenu: 'orders',
        collapsed: true,
        showSidebar: true,
        linkedGroupId: 'group-b',
      },
      asked: true,
    },
    {
      name: 'Main with none: its default, sidebar shown',
      type: 'main',
      bootstrap: null,
      reply: null,
      expected: {
        activeMenu: 'watchlist',
        collapsed: false,
        showSidebar: true,
        linkedGroupId: null,
      },
      asked: true,
    },
    {
      name: 'a monitoring window with none: sidebar hidden and collapsed',
      type: 'popupRoute',
      bootstrap: fromContext,
      reply: null,
      expected: {
        activeMenu: 'watchlist',
        collapsed: true,
        showSidebar: false,
        linkedGroupId: null,
      },
      asked: true,
    },
    {
      name: 'a dock popup takes its context and asks nothing',
      type: 'popupDockview',
      bootstrap: fromContext,
      reply: fromBackend,
      expected: {
        activeMenu: 'watchlist',
        collapsed: true,
        showSidebar: false,
        linkedGroupId: 'group-c',
      },
      asked: false,
    },
    {
      name: 'a dock popup without one asks',
      type: 'popupDockview',
      bootstrap: null,
      reply: fromBackend,
      expected: {
        activeMenu: 'orders',
        collapsed: true,
        showSidebar: true,
        linkedGroupId: 'group-b',
      },
      asked: true,
    },
    {
      name: 'the editor keeps its default and asks nothing',
      type: 'strategyContractEditor',
      bootstrap: fromContext,
      reply: fromBackend,
      expected: {
        activeMenu: 'watchlist',
        collapsed: true,
        showSidebar: false,
        linkedGroupId: null,
      },
      asked: false,
    },
    {
      name: 'a back end that cannot answer leaves the default',
      type: 'main',
      bootstrap: null,
      reply: 'fails',
      expected: {
        activeMenu: 'watchlist',
        collapsed: false,
        showSidebar: true,
        linkedGroupId: null,
      },
      asked: true,
    },
  ])('$name', async ({ type, bootstrap, reply, expected, asked }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const deps = {
      bootstrap: vi.fn().mockResolvedValue(context(bootstrap)),
      getShellState: vi.fn(() =>
        reply === 'fails' ? Promise.reject(new Error('no shell')) : Promise.resolve(reply),
      ),
    }
    const resolved = await resolveShellSnapshot(type, 'w-1', MENU, deps)
    expect(resolved.snapshot).toEqual(expected)
    expect(resolved.persisted).toBe(type !== 'strategyContractEditor')
    expect(deps.getShellState).toHaveBeenCalledTimes(asked ? 1 : 0)
    if (asked) expect(deps.getShellState).toHaveBeenCalledWith('w-1')
    if (type === 'popupDockview')
      expect(deps.bootstrap).toHaveBeenCalledWith(SHELL_RESOLVER_CONSUMER)
    else expect(deps.bootstrap).not.toHaveBeenCalled()
  })

  it('gives each type the default its configuration says', () => {
    expect(defaultShellSnapshot('main')).toEqual({
      activeMenu: null,
      collapsed: false,
      showSidebar: true,
      linkedGroupId: null,
    })
    for (const type of ['login', 'popupDockview', 'popupRoute', 'strategyContractEditor'] as const)
      expect(defaultShellSnapshot(type)).toMatchObject({ showSidebar: false, collapsed: true })
  })
})
