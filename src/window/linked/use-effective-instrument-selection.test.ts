// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { LinkedWindowStateSnapshotDto } from '@/shared/events.generated'
import {
  useLinkedWindowStateStore,
  type LinkedWindowStateCommands,
} from './linked-window-state-store'
import { useEffectiveInstrumentSelection } from './use-effective-instrument-selection'

function snap(
  version: number,
  selectedInstrument: string | null,
  selectedAccount: string | null = null,
  by: string | null = 'other',
): LinkedWindowStateSnapshotDto {
  return {
    groupId: 'group-a',
    version,
    selectedInstrument,
    selectedAccount,
    updatedByWindowLabel: by,
  }
}

const settle = async () => {
  for (let i = 0; i < 6; i += 1) {
    await Promise.resolve()
    await nextTick()
  }
}

function backend(joined: LinkedWindowStateSnapshotDto) {
  let version = joined.version
  const commands = {
    join: vi.fn<LinkedWindowStateCommands['join']>().mockResolvedValue(joined),
    leave: vi.fn<LinkedWindowStateCommands['leave']>().mockResolvedValue(undefined),
    update: vi.fn<LinkedWindowStateCommands['update']>((_group, label, patch) => {
      version += 1
      return Promise.resolve(
        snap(version, patch.selectedInstrument ?? null, patch.selectedAccount ?? null, label),
      )
    }),
  }
  const store = useLinkedWindowStateStore()
  store.configure({ commands, windowLabel: 'w-1' })
  return { commands, store }
}

beforeEach(() => setActivePinia(createPinia()))

describe('a panel following a group', () => {
  it('seeds a group never written with its own choice, in one change', async () => {
    const { commands } = backend(snap(0, null))
    const group = ref<string | null>('group-a')
    const scope = effectScope()
    const selection = scope.run(() =>
      useEffectiveInstrumentSelection(group, { instrument: ' ESZ5 ', account: 'ACC' }),
    )!
    await settle()
    expect(commands.update).toHaveBeenCalledTimes(1)
    expect(commands.update).toHaveBeenCalledWith('group-a', 'w-1', {
      selectedInstrument: 'ESZ5',
      selectedAccount: 'ACC',
    })
    expect(selection.instrument.value).toBe('ESZ5')
    scope.stop()
  })

  it('seeds nothing without a choice of its own, and nothing once another window wrote', async () => {
    const empty = backend(snap(0, null))
    const scope = effectScope()
    scope.run(() => useEffectiveInstrumentSelection(ref('group-a')))
    await settle()
    expect(empty.commands.update).not.toHaveBeenCalled()
    scope.stop()

    setActivePinia(createPinia())
    const { commands, store } = backend(snap(0, null))
    const join = commands.join
    let release!: () => void
    join.mockReturnValueOnce(
      new Promise((resolve) => {
        release = () => resolve(snap(0, null))
      }),
    )
    const other = effectScope()
    other.run(() => useEffectiveInstrumentSelection(ref('group-a'), { instrument: 'ES' }))
    await settle()
    release()
    // Another window's change arrives between the join's answer and the seed's turn.
    await Promise.resolve()
    store.handleEvent({ kind: 'linked-window-state-updated', state: snap(1, 'CL') })
    await settle()
    expect(commands.update).not.toHaveBeenCalled()
    other.stop()
  })

  it('takes over a group that was written, and later changes of it', async () => {
    const { commands, store } = backend(snap(3, 'NQ', 'ACC-9'))
    const scope = effectScope()
    const selection = scope.run(() =>
      useEffectiveInstrumentSelection(ref('group-a'), { instrument: 'ES' }),
    )!
    await settle()
    expect(commands.update).not.toHaveBeenCalled()
    expect([selection.instrument.value, selection.account.value]).toEqual(['NQ', 'ACC-9'])
    store.handleEvent({ kind: 'linked-window-state-updated', state: snap(4, 'CL', 'ACC-9') })
    await settle()
    expect(selection.instrument.value).toBe('CL')
    scope.stop()
  })

  it('follows a group taken up after it was set up, in its window and from other windows', async () => {
    const { store } = backend(snap(1, null, 'ACC'))
    // The window's panels stand before the window follows a group (linked from its footer, or
    // its shell read after the panels mounted).
    const group = ref<string | null>(null)
    const scope = effectScope()
    const [watchlist, ticket] = scope.run(() => [
      useEffectiveInstrumentSelection(group),
      useEffectiveInstrumentSelection(group, { instrument: 'ES' }),
    ])!
    await settle()
    group.value = 'group-a'
    await settle()
    expect(ticket.instrument.value).toBeNull()
    await watchlist.selectInstrument('DCE\\i\\202605')
    await settle()
    expect(ticket.instrument.value).toBe('DCE\\i\\202605')
    store.handleEvent({ kind: 'linked-window-state-updated', state: snap(9, 'CL', 'ACC') })
    await settle()
    expect([watchlist.instrument.value, ticket.instrument.value]).toEqual(['CL', 'CL'])
    scope.stop()
  })

  it('sends a choice as a change of that one value, and leaves on its way out', async () => {
    const { commands } = backend(snap(2, 'NQ', 'ACC'))
    const group = ref<string | null>('group-a')
    const scope = effectScope()
    const selection = scope.run(() => useEffectiveInstrumentSelection(group))!
    await settle()
    await selection.selectAccount('  ')
    await selection.selectInstrument(' CLZ5 ')
    expect(commands.update.mock.calls.map((call) => call[2])).toEqual([
      { selectedAccount: null },
      { selectedInstrument: 'CLZ5' },
    ])
    group.value = null
    await settle()
    expect(commands.leave).toHaveBeenCalledWith('group-a', 'w-1')
    await selection.selectInstrument('ES')
    expect(commands.update).toHaveBeenCalledTimes(2) // no group: the panel's own
    expect(selection.instrument.value).toBe('ES')
    scope.stop()
  })

  it('counts the panels of one window: one join, one leave', async () => {
    const { commands } = backend(snap(1, 'NQ'))
    const first = effectScope()
    const second = effectScope()
    first.run(() => useEffectiveInstrumentSelection(ref('group-a')))
    second.run(() => useEffectiveInstrumentSelection(ref('group-a')))
    await settle()
    first.stop()
    await settle()
    expect(commands.leave).not.toHaveBeenCalled()
    second.stop()
    await settle()
    expect(commands.join).toHaveBeenCalledTimes(1)
    expect(commands.leave).toHaveBeenCalledTimes(1)
  })
})
