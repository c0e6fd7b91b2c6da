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

// A key typed into a linked panel faster than the back end answers each keystroke: every
// keystroke is a change of the group, sent one after another, and an answer (or the group's push
// of it) that comes back while later keystrokes are on their way must not take the field back.
describe('a panel typed into faster than its group answers', () => {
  function slowBackend() {
    let version = 1
    const pending: Array<() => void> = []
    const pushes: LinkedWindowStateSnapshotDto[] = []
    const commands = {
      join: vi.fn<LinkedWindowStateCommands['join']>().mockResolvedValue(snap(1, 'ES')),
      leave: vi.fn<LinkedWindowStateCommands['leave']>().mockResolvedValue(undefined),
      update: vi.fn<LinkedWindowStateCommands['update']>(
        (_group, label, patch) =>
          new Promise((resolve) => {
            pending.push(() => {
              version += 1
              const answer = snap(version, patch.selectedInstrument ?? null, null, label)
              pushes.push(answer)
              resolve(answer)
            })
          }),
      ),
    }
    const store = useLinkedWindowStateStore()
    store.configure({ commands, windowLabel: 'w-1' })
    // Answers the oldest change sent; the back end pushes each applied change to every window.
    const answer = async (pushed: boolean) => {
      pending.shift()!()
      if (pushed) store.handleEvent({ kind: 'linked-window-state-updated', state: pushes.at(-1)! })
      await settle()
    }
    const other = async (instrument: string) => {
      version += 1
      store.handleEvent({ kind: 'linked-window-state-updated', state: snap(version, instrument) })
      await settle()
    }
    return { answer, other, sent: () => commands.update.mock.calls.length }
  }

  it.each([
    ['each answer pushed as well', true],
    ['the answers alone', false],
  ])('keeps what was typed while the answers come (%s)', async (_how, pushed) => {
    const backend = slowBackend()
    const scope = effectScope()
    const selection = scope.run(() => useEffectiveInstrumentSelection(ref('group-a')))!
    await settle()
    const shown: string[] = []
    for (const typed of ['S', 'SH', 'SHF']) void selection.selectInstrument(typed)
    await settle()
    await backend.answer(pushed)
    shown.push(selection.instrument.value ?? '')
    void selection.selectInstrument('SHFE')
    await settle()
    for (let i = 0; i < 3; i += 1) {
      await backend.answer(pushed)
      shown.push(selection.instrument.value ?? '')
    }
    expect(shown).toEqual(['SHF', 'SHFE', 'SHFE', 'SHFE'])
    expect(backend.sent()).toBe(4)
    scope.stop()
  })

  it.each([
    ['before the last answer: the panel typed last', 'SHFE', false],
    ['after the last answer: the other window changed it last', 'CL', true],
  ])("takes another window's change made %s", async (_when, expected, afterwards) => {
    const backend = slowBackend()
    const scope = effectScope()
    const selection = scope.run(() => useEffectiveInstrumentSelection(ref('group-a')))!
    await settle()
    void selection.selectInstrument('SH')
    void selection.selectInstrument('SHFE')
    await settle()
    await backend.answer(true)
    if (!afterwards) await backend.other('CL')
    expect(selection.instrument.value).toBe('SHFE')
    await backend.answer(true)
    if (afterwards) await backend.other('CL')
    expect(selection.instrument.value).toBe(expected)
    scope.stop()
  })
})
