// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { WindowShellSnapshotDto } from '@/shared/events.generated'
import { clearShellMenuEntries, registerShellMenuEntries } from './shell-menu-registry'
import type { ShellSnapshot } from './shell-resolver'
import {
  MISSING_WORKSPACE_WARNING,
  useWindowShellStore,
  type WindowShellDeps,
} from './use-window-shell'

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => {
    resolve = res
  })
  return { promise, resolve }
}

function deps(overrides: Partial<WindowShellDeps> = {}) {
  const sent: { label: string; workspaceId: string; snapshot: ShellSnapshot }[] = []
  const all: WindowShellDeps = {
    bootstrap: vi.fn().mockResolvedValue(null),
    getShellState: vi.fn().mockResolvedValue({
      activeMenu: 'orders',
      collapsed: false,
      showSidebar: true,
      linkedGroupId: 'group-a',
    } satisfies WindowShellSnapshotDto),
    updateShellState: vi.fn((label: string, workspaceId: string, snapshot: ShellSnapshot) => {
      sent.push({ label, workspaceId, snapshot })
      return Promise.resolve()
    }),
    workspaceId: vi.fn().mockResolvedValue('Classic'),
    ...overrides,
  }
  return { deps: all, sent }
}

const settle = async () => {
  for (let i = 0; i < 4; i += 1) {
    await Promise.resolve()
    await nextTick()
  }
}

beforeEach(() => {
  setActivePinia(createPinia())
  registerShellMenuEntries('main', [
    { key: 'watchlist', titleKey: 'menu.watchlist' },
    { key: 'orders', titleKey: 'menu.orders' },
  ])
})
afterEach(() => {
  clearShellMenuEntries()
  vi.restoreAllMocks()
})

describe('saving the shell', () => {
  it('sends nothing before the snapshot is restored, then the whole snapshot on each change', async () => {
    const reply = deferred<WindowShellSnapshotDto | null>()
    const { deps: d, sent } = deps({ getShellState: vi.fn(() => reply.promise) })
    const shell = useWindowShellStore()
    const started = shell.initialize('main', { windowLabel: 'main', deps: d })
    shell.setCollapsed(true)
    await settle()
    expect(sent).toEqual([])
    reply.resolve({
      activeMenu: 'orders',
      collapsed: false,
      showSidebar: true,
      linkedGroupId: null,
    })
    await started
    expect(shell.snapshot.collapsed).toBe(false)
    await settle()
    expect(sent).toEqual([]) // restoring is no change

    shell.setLinkedGroupId('  group-b ')
    await settle()
    shell.setActiveMenu('watchlist')
    await settle()
    expect(sent).toEqual([
      {
        label: 'main',
        workspaceId: 'Classic',
        snapshot: {
          activeMenu: 'orders',
          collapsed: false,
          showSidebar: true,
          linkedGroupId: 'group-b',
        },
      },
      {
        label: 'main',
        workspaceId: 'Classic',
        snapshot: {
          activeMenu: 'watchlist',
          collapsed: false,
          showSidebar: true,
          linkedGroupId: 'group-b',
        },
      },
    ])

    shell.teardown()
    await settle()
    expect(sent).toHaveLength(3)
    shell.setCollapsed(true)
    await settle()
    expect(sent).toHaveLength(3) // torn down: no more
  })

  it('skips a send without a workspace, with the warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { deps: d, sent } = deps({ workspaceId: vi.fn().mockResolvedValue(null) })
    const shell = useWindowShellStore()
    await shell.initialize('main', { windowLabel: 'main', deps: d })
    shell.setCollapsed(true)
    await settle()
    expect(sent).toEqual([])
    expect(warn).toHaveBeenCalledWith(MISSING_WORKSPACE_WARNING)
  })

  it('keeps going after a failed send, and the flush waits for its answer', async () => {
    const answer = deferred<void>()
    const update = vi
      .fn<WindowShellDeps['updateShellState']>()
      .mockRejectedValueOnce({ errorCode: 'PV0003' })
      .mockReturnValueOnce(answer.promise)
    const { deps: d } = deps({ updateShellState: update })
    const shell = useWindowShellStore()
    await shell.initialize('main', { windowLabel: 'main', deps: d })
    shell.setCollapsed(true)
    await settle()
    let flushed = false
    const flush = shell.flushShellState().then(() => {
      flushed = true
    })
    await settle()
    expect(flushed).toBe(false)
    answer.resolve()
    await flush
    expect(update).toHaveBeenCalledTimes(2)
  })

  it('never asks or sends for the editor', async () => {
    const { deps: d, sent } = deps()
    const shell = useWindowShellStore()
    await shell.initialize('strategyContractEditor', { windowLabel: 'editor', deps: d })
    shell.setCollapsed(false)
    await settle()
    await shell.flushShellState()
    shell.teardown()
    await settle()
    expect(d.getShellState).not.toHaveBeenCalled()
    expect(sent).toEqual([])
  })

  it('leaves its group when that group is deleted, and only then', async () => {
    const { deps: d, sent } = deps()
    const shell = useWindowShellStore()
    await shell.initialize('main', { windowLabel: 'main', deps: d })
    shell.onLinkedWindowEvent({ kind: 'linked-window-group-deleted', group_id: 'group-b' })
    await settle()
    expect(shell.snapshot.linkedGroupId).toBe('group-a')
    shell.onLinkedWindowEvent({ kind: 'linked-window-group-deleted', group_id: 'group-a' })
    await settle()
    expect(shell.snapshot.linkedGroupId).toBeNull()
    expect(sent.at(-1)?.snapshot.linkedGroupId).toBeNull()
  })
})
