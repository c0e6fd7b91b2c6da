// The linked window state of this window: the last snapshot of each group it follows, the joins
// of its panels, and the calls that go to the back end for them. Panels of one window share one
// membership per group: the first panel that follows a group joins it, the last one that stops
// leaves it, and every call for one group goes through one queue, in order, so a leave never
// overtakes the join before it and two updates of one panel arrive as they were made.
//
// Snapshots are ordered by their version alone. A pushed snapshot is taken for a joined group
// only when it is newer than the one held and not this window's own change (the reply to that
// change has brought it already); the replies to this window's joins and updates are taken at an
// equal version too, since they are the back end's answer to what this window just did.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invokeCommand } from '@/api'
import type {
  FrontendEvent,
  LinkedWindowStatePatchDto,
  LinkedWindowStateSnapshotDto,
} from '@/shared/events.generated'
import { currentWindowLabel, listen } from '@/shell'

export const LINKED_WINDOW_STATE_TOPIC = 'frontend:linked-window-state'

/** What the store asks of the back end; the commands by default, a script in tests. */
export interface LinkedWindowStateCommands {
  join(groupId: string, windowLabel: string): Promise<LinkedWindowStateSnapshotDto>
  leave(groupId: string, windowLabel: string): Promise<void>
  update(
    groupId: string,
    windowLabel: string,
    patch: LinkedWindowStatePatchDto,
  ): Promise<LinkedWindowStateSnapshotDto>
}

export const backendLinkedWindowStateCommands: LinkedWindowStateCommands = {
  join: (groupId, windowLabel) =>
    invokeCommand('join_linked_window_state_group', { req: { groupId, windowLabel } }),
  leave: (groupId, windowLabel) =>
    invokeCommand('leave_linked_window_state_group', { req: { groupId, windowLabel } }),
  update: (groupId, windowLabel, patch) =>
    invokeCommand('update_linked_window_state', { req: { groupId, windowLabel, patch } }),
}

/** Whether a snapshot replaces the one held: newer, or as new when it answers this window. */
export function acceptsSnapshot(
  held: LinkedWindowStateSnapshotDto | undefined,
  incoming: LinkedWindowStateSnapshotDto,
  ownReply: boolean,
): boolean {
  if (held === undefined) return true
  return ownReply ? incoming.version >= held.version : incoming.version > held.version
}

export const useLinkedWindowStateStore = defineStore('linkedWindowState', () => {
  const snapshots = ref<Record<string, LinkedWindowStateSnapshotDto>>({})
  // group id -> how many of this window's panels follow it
  const joins = new Map<string, number>()
  // group id -> the tail of its queue of calls
  const queues = new Map<string, Promise<unknown>>()
  // group id -> bumped when the group is deleted: calls queued before are dropped
  const epochs = new Map<string, number>()
  let commands: LinkedWindowStateCommands = backendLinkedWindowStateCommands
  let windowLabel = currentWindowLabel() ?? 'unknown'
  let stopListening: (() => void) | undefined

  /** Replaces the back end and the label (tests, and a page that knows its label late). */
  function configure(next: { commands?: LinkedWindowStateCommands; windowLabel?: string }): void {
    if (next.commands) commands = next.commands
    if (next.windowLabel) windowLabel = next.windowLabel
  }

  function label(): string {
    return windowLabel
  }

  function take(snapshot: LinkedWindowStateSnapshotDto, ownReply: boolean): void {
    if (!acceptsSnapshot(snapshots.value[snapshot.groupId], snapshot, ownReply)) return
    snapshots.value = { ...snapshots.value, [snapshot.groupId]: snapshot }
  }

  // Runs `call` after every call queued before it for the group; a call queued before the group
  // was deleted does not run. Its failure reaches its caller only.
  function enqueue<T>(groupId: string, call: () => Promise<T>): Promise<T | undefined> {
    const epoch = epochs.get(groupId) ?? 0
    const previous = queues.get(groupId) ?? Promise.resolve()
    const next = previous
      .catch(() => undefined)
      .then(() => ((epochs.get(groupId) ?? 0) === epoch ? call() : undefined))
    queues.set(groupId, next)
    void next
      .catch(() => undefined)
      .then(() => {
        if (queues.get(groupId) === next) queues.delete(groupId)
      })
    return next
  }

  /** A panel follows the group; the window joins it with its first panel. The group's snapshot. */
  async function acquire(groupId: string): Promise<LinkedWindowStateSnapshotDto | undefined> {
    const count = joins.get(groupId) ?? 0
    joins.set(groupId, count + 1)
    if (count === 0) {
      const joined = await enqueue(groupId, () => commands.join(groupId, windowLabel))
      if (joined) take(joined, true)
    } else {
      // The join of the first panel may still be on its way.
      await enqueue(groupId, () => Promise.resolve(undefined))
    }
    return snapshots.value[groupId]
  }

  /** A panel stops following the group; the window leaves it with its last panel. */
  function release(groupId: string): Promise<void> {
    const count = joins.get(groupId) ?? 0
    if (count <= 0) return Promise.resolve()
    if (count > 1) {
      joins.set(groupId, count - 1)
      return Promise.resolve()
    }
    joins.delete(groupId)
    return enqueue(groupId, () => commands.leave(groupId, windowLabel)).then(() => undefined)
  }

  /** Sends a change of the group's selection after the group's earlier calls; the answer is taken. */
  async function update(
    groupId: string,
    patch: LinkedWindowStatePatchDto,
    onlyWhile?: () => boolean,
  ): Promise<LinkedWindowStateSnapshotDto | undefined> {
    const answer = await enqueue(groupId, () =>
      onlyWhile === undefined || onlyWhile()
        ? commands.update(groupId, windowLabel, patch)
        : Promise.resolve(undefined),
    )
    if (answer) take(answer, true)
    return answer
  }

  function forget(groupId: string): void {
    const rest = { ...snapshots.value }
    delete rest[groupId]
    snapshots.value = rest
    joins.delete(groupId)
    epochs.set(groupId, (epochs.get(groupId) ?? 0) + 1)
  }

  /** One pushed event of the linked window topic. */
  function handleEvent(event: FrontendEvent): void {
    if (event.kind === 'linked-window-state-updated') {
      const snapshot = event.state
      if (!joins.has(snapshot.groupId)) return
      if (snapshot.updatedByWindowLabel === windowLabel) return
      take(snapshot, false)
    } else if (event.kind === 'linked-window-group-deleted') {
      forget(event.group_id)
    }
  }

  /** Listens on the topic (once); the returned function stops it. */
  function start(): () => void {
    stopListening ??= listen<FrontendEvent>(LINKED_WINDOW_STATE_TOPIC, (event) =>
      handleEvent(event.payload),
    )
    return () => {
      stopListening?.()
      stopListening = undefined
    }
  }

  function joinCount(groupId: string): number {
    return joins.get(groupId) ?? 0
  }

  return {
    snapshots,
    configure,
    label,
    acquire,
    release,
    update,
    handleEvent,
    start,
    joinCount,
  }
})
