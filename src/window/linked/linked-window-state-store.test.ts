// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { LinkedWindowStateSnapshotDto } from '@/shared/events.generated'
import {
  acceptsSnapshot,
  useLinkedWindowStateStore,
  type LinkedWindowStateCommands,
} from './linked-window-state-store'

function snap(
  groupId: string,
  version: number,
  selectedInstrument: string | null = null,
  updatedByWindowLabel: string | null = 'other',
): LinkedWindowStateSnapshotDto {
  return { groupId, version, selectedInstrument, selectedAccount: null, updatedByWindowLabel }
}

// A back end whose answers the test releases one by one, recording the calls in order.
function scriptedBackend() {
  const calls: string[] = []
  const pending: (() => void)[] = []
  const versions = new Map<string, number>()
  const later = <T>(call: string, answer: () => T) => {
    calls.push(call)
    return new Promise<T>((resolve) => pending.push(() => resolve(answer())))
  }
  const commands: LinkedWindowStateCommands = {
    join: (groupId) => later(`join ${groupId}`, () => snap(groupId, versions.get(groupId) ?? 0)),
    leave: (groupId) => later(`leave ${groupId}`, () => undefined),
    update: (groupId, _label, patch) =>
      later(`update ${groupId} ${JSON.stringify(patch)}`, () => {
        const version = (versions.get(groupId) ?? 0) + 1
        versions.set(groupId, version)
        return snap(groupId, version, patch.selectedInstrument ?? null, 'w-1')
      }),
  }
  // Answers the calls one at a time, each once the queue has made it, until none comes.
  const releaseAll = async () => {
    for (let idle = 0; idle < 5;) {
      await new Promise((resolve) => setTimeout(resolve, 0))
      const next = pending.shift()
      if (next === undefined) idle += 1
      else {
        idle = 0
        next()
      }
    }
  }
  return { calls, commands, releaseAll, versions }
}

beforeEach(() => setActivePinia(createPinia()))

describe('which snapshot is taken', () => {
  it.each([
    ['nothing held', undefined, 1, false, true],
    ['a newer push', 2, 3, false, true],
    ['an equal push', 3, 3, false, false],
    ['an older push', 3, 2, false, false],
    ['an equal own reply', 3, 3, true, true],
    ['an older own reply', 3, 2, true, false],
  ])('%s', (_name, held, incoming, own, taken) => {
    expect(
      acceptsSnapshot(held === undefined ? undefined : snap('g', held), snap('g', incoming), own),
    ).toBe(taken)
  })

  it('takes a push only for a joined group and not of its own window', async () => {
    const backend = scriptedBackend()
    const store = useLinkedWindowStateStore()
    store.configure({ commands: backend.commands, windowLabel: 'w-1' })
    store.handleEvent({ kind: 'linked-window-state-updated', state: snap('group-a', 5) })
    expect(store.snapshots['group-a']).toBeUndefined()

    const joined = store.acquire('group-a')
    await backend.releaseAll()
    await joined
    store.handleEvent({
      kind: 'linked-window-state-updated',
      state: snap('group-a', 4, 'ES', 'w-1'),
    })
    expect(store.snapshots['group-a']?.version).toBe(0)
    store.handleEvent({ kind: 'linked-window-state-updated', state: snap('group-a', 4, 'NQ') })
    expect(store.snapshots['group-a']?.selectedInstrument).toBe('NQ')

    store.handleEvent({ kind: 'linked-window-group-deleted', group_id: 'group-a' })
    expect(store.snapshots['group-a']).toBeUndefined()
    expect(store.joinCount('group-a')).toBe(0)
  })
})

describe('joins, leaves and their queue', () => {
  it('sends the first join and the last leave of a group, in order behind each other', async () => {
    const backend = scriptedBackend()
    const store = useLinkedWindowStateStore()
    store.configure({ commands: backend.commands, windowLabel: 'w-1' })
    const first = store.acquire('group-a')
    const second = store.acquire('group-a')
    void store.release('group-a')
    void store.update('group-a', { selectedInstrument: 'ES' })
    void store.release('group-a')
    void store.acquire('group-b')
    // Nothing runs ahead of the join it waits for.
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(backend.calls).toEqual(['join group-a', 'join group-b'])
    await backend.releaseAll()
    await Promise.all([first, second])
    expect(backend.calls).toEqual([
      'join group-a',
      'join group-b',
      'update group-a {"selectedInstrument":"ES"}',
      'leave group-a',
    ])
    expect(store.joinCount('group-a')).toBe(0)
    expect(store.joinCount('group-b')).toBe(1)
  })

  it('drops the calls queued for a group that is deleted', async () => {
    const backend = scriptedBackend()
    const store = useLinkedWindowStateStore()
    store.configure({ commands: backend.commands, windowLabel: 'w-1' })
    void store.acquire('group-a')
    const queued = store.update('group-a', { selectedAccount: 'ACC' })
    store.handleEvent({ kind: 'linked-window-group-deleted', group_id: 'group-a' })
    await backend.releaseAll()
    expect(await queued).toBeUndefined()
    // The join had not gone out yet either: the group is gone, nothing is asked of it.
    expect(backend.calls).toEqual([])
    // Calls queued after the deletion go out again (a group of that id may come back).
    void store.update('group-a', { selectedAccount: 'ACC' })
    await backend.releaseAll()
    expect(backend.calls).toEqual(['update group-a {"selectedAccount":"ACC"}'])
  })

  it('runs the later calls of a group after one that failed', async () => {
    const store = useLinkedWindowStateStore()
    const update = vi
      .fn<LinkedWindowStateCommands['update']>()
      .mockRejectedValueOnce({ errorCode: 'WN0002' })
      .mockResolvedValueOnce(snap('group-a', 1, 'ES', 'w-1'))
    store.configure({
      commands: { join: vi.fn(), leave: vi.fn(), update },
      windowLabel: 'w-1',
    })
    await expect(store.update('group-a', { selectedInstrument: 'NQ' })).rejects.toEqual({
      errorCode: 'WN0002',
    })
    expect((await store.update('group-a', { selectedInstrument: 'ES' }))?.version).toBe(1)
  })
})
