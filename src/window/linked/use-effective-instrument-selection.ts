// The instrument and account a panel works with: its own while its window follows no group, the
// group's while it follows one. On joining, a group that was never written (version 0) is seeded
// once with the panel's own choice; a group that was takes over the panel. A choice made in the
// panel is sent as a change of that one value, after the group's earlier calls. While the panel's
// own changes are on their way (a key typed faster than the back end answers each keystroke), the
// answers to the earlier ones and the group's pushes of them are not taken back into the panel,
// which already shows what its trader typed since: once the last has been answered, the newest
// snapshot of the group is taken, another window's later change included.

import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import type { LinkedWindowStateSnapshotDto } from '@/shared/events.generated'
import { useLinkedWindowStateStore } from './linked-window-state-store'

export interface EffectiveInstrumentSelection {
  instrument: Ref<string | null>
  account: Ref<string | null>
  selectInstrument(value: string | null): Promise<void>
  selectAccount(value: string | null): Promise<void>
}

function chosen(value: string | null | undefined): string | null {
  const trimmed = value?.trim()
  return trimmed ? trimmed : null
}

export function useEffectiveInstrumentSelection(
  linkedGroupId: Ref<string | null>,
  initial: { instrument?: string | null; account?: string | null } = {},
): EffectiveInstrumentSelection {
  const store = useLinkedWindowStateStore()
  const instrument = ref<string | null>(chosen(initial.instrument))
  const account = ref<string | null>(chosen(initial.account))
  // The group followed, reactive: the watch of its snapshot below must see the window take up a
  // group after the panel was set up (the user links the window, or its shell arrives later).
  const following = ref<string | null>(null)
  let adopted = -1
  // The panel's own changes sent and not answered yet.
  let unanswered = 0

  function adopt(snapshot: LinkedWindowStateSnapshotDto | undefined): void {
    if (!snapshot || snapshot.version === 0 || snapshot.version <= adopted) return
    adopted = snapshot.version
    instrument.value = snapshot.selectedInstrument
    account.value = snapshot.selectedAccount
  }

  async function follow(groupId: string): Promise<void> {
    const joined = await store.acquire(groupId)
    if (following.value !== groupId) return
    if (joined && joined.version > 0) {
      adopt(joined)
      return
    }
    if (instrument.value === null && account.value === null) return
    // Seeded in one change, and only while nobody has written the group meanwhile.
    const patch = {
      ...(instrument.value !== null ? { selectedInstrument: instrument.value } : {}),
      ...(account.value !== null ? { selectedAccount: account.value } : {}),
    }
    const seeded = await store.update(
      groupId,
      patch,
      () => (store.snapshots[groupId]?.version ?? 0) === 0,
    )
    if (following.value === groupId) adopt(seeded)
  }

  watch(
    linkedGroupId,
    (next) => {
      const group = chosen(next)
      if (group === following.value) return
      if (following.value !== null) void store.release(following.value)
      following.value = group
      adopted = -1
      if (group !== null) void follow(group)
    },
    { immediate: true },
  )

  watch(
    () => (following.value === null ? undefined : store.snapshots[following.value]),
    (snapshot) => {
      if (unanswered === 0) adopt(snapshot)
    },
  )

  async function select(member: 'selectedInstrument' | 'selectedAccount', value: string | null) {
    const next = chosen(value)
    if (member === 'selectedInstrument') instrument.value = next
    else account.value = next
    const group = following.value
    if (group === null) return
    unanswered += 1
    try {
      await store.update(group, { [member]: next })
    } finally {
      unanswered -= 1
    }
    // The store holds the newest of the answers and of the pushes that came meanwhile.
    if (unanswered === 0 && following.value === group) adopt(store.snapshots[group])
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (following.value !== null) void store.release(following.value)
      following.value = null
    })
  }

  return {
    instrument,
    account,
    selectInstrument: (value) => select('selectedInstrument', value),
    selectAccount: (value) => select('selectedAccount', value),
  }
}
