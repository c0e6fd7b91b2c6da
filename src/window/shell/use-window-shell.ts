// The shell of this window (sidebar shown or collapsed, the active menu entry, the linked group it
// follows) and its saving. The snapshot is restored first (shell-resolver); only then does every
// change send the whole snapshot, without waiting for the answer (a failure is shown as every
// command's is), and the window's teardown sends it once more. Sends go to the workspace this
// page belongs to; a page that knows none sends nothing.

import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { invokeCommand } from '@/api'
import {
  awaitWindowBootstrap,
  resolvePersistenceWorkspaceId,
  type WindowBootstrapPayload,
} from '@/bootstrap/window'
import type { FrontendEvent, WindowShellSnapshotDto } from '@/shared/events.generated'
import { currentWindowLabel, listen } from '@/shell'
import { LINKED_WINDOW_STATE_TOPIC } from '@/window/linked/linked-window-state-store'
import type { WindowType } from '@/window/window-types'
import { shellMenuEntries } from './shell-menu-registry'
import { defaultShellSnapshot, resolveShellSnapshot, type ShellSnapshot } from './shell-resolver'

export const MISSING_WORKSPACE_WARNING =
  '[WindowShellStorage] skip save because workspace id is missing'

export interface WindowShellDeps {
  bootstrap(consumer: string): Promise<WindowBootstrapPayload | null>
  getShellState(windowLabel: string): Promise<WindowShellSnapshotDto | null>
  /** Sends one snapshot; rejects on failure (after showing it). */
  updateShellState(windowLabel: string, workspaceId: string, snapshot: ShellSnapshot): Promise<void>
  workspaceId(): Promise<string | null>
}

export const backendWindowShellDeps: WindowShellDeps = {
  bootstrap: awaitWindowBootstrap,
  getShellState: (windowLabel) =>
    invokeCommand('get_current_window_shell_state', { req: { windowLabel } }),
  updateShellState: (windowLabel, workspaceId, snapshot) =>
    invokeCommand('update_window_shell_state', { req: { windowLabel, workspaceId, snapshot } }),
  workspaceId: resolvePersistenceWorkspaceId,
}

export const useWindowShellStore = defineStore('windowShell', () => {
  const windowType = ref<WindowType>('main')
  const snapshot = ref<ShellSnapshot>(defaultShellSnapshot('main'))
  /** False until the snapshot is restored. */
  const ready = ref(false)
  let persisted = false
  let label = 'unknown'
  let deps: WindowShellDeps = backendWindowShellDeps
  let stopWatching: (() => void) | undefined
  let stopListening: (() => void) | undefined
  let generation = 0

  async function send(): Promise<void> {
    if (!persisted) return
    const sent = { ...snapshot.value }
    const workspaceId = await deps.workspaceId()
    if (!workspaceId) {
      console.warn(MISSING_WORKSPACE_WARNING)
      return
    }
    await deps.updateShellState(label, workspaceId, sent)
  }

  function sendUnawaited(): void {
    // The failure was shown where the command was read; nothing else waits for it.
    send().catch(() => undefined)
  }

  /** Restores the window's shell, then saves every change. */
  async function initialize(
    type: WindowType,
    options: { windowLabel?: string; deps?: WindowShellDeps } = {},
  ): Promise<void> {
    teardownWatch()
    const current = ++generation
    windowType.value = type
    label = options.windowLabel ?? currentWindowLabel() ?? 'unknown'
    if (options.deps) deps = options.deps
    ready.value = false
    const menuKeys = shellMenuEntries(type).map((entry) => entry.key)
    const resolved = await resolveShellSnapshot(type, label, menuKeys, deps)
    if (current !== generation) return
    persisted = resolved.persisted
    snapshot.value = resolved.snapshot
    ready.value = true
    stopWatching = watch(snapshot, sendUnawaited, { deep: true })
    stopListening = listen<FrontendEvent>(LINKED_WINDOW_STATE_TOPIC, (event) =>
      onLinkedWindowEvent(event.payload),
    )
  }

  function onLinkedWindowEvent(event: FrontendEvent): void {
    if (
      event.kind === 'linked-window-group-deleted' &&
      snapshot.value.linkedGroupId === event.group_id
    )
      setLinkedGroupId(null)
  }

  function setActiveMenu(key: string | null): void {
    snapshot.value = { ...snapshot.value, activeMenu: key }
  }
  /** The entry the user chose last in the sidebar; a new object at every choice, of the same
   * entry again too. */
  const chosenMenu = ref<{ key: string } | null>(null)
  function chooseMenu(key: string): void {
    setActiveMenu(key)
    chosenMenu.value = { key }
  }
  function setCollapsed(collapsed: boolean): void {
    snapshot.value = { ...snapshot.value, collapsed }
  }
  function setShowSidebar(showSidebar: boolean): void {
    snapshot.value = { ...snapshot.value, showSidebar }
  }
  function setLinkedGroupId(groupId: string | null): void {
    const trimmed = groupId?.trim()
    snapshot.value = { ...snapshot.value, linkedGroupId: trimmed ? trimmed : null }
  }

  /** Sends the snapshot now and waits for it (the workspace dialog, before a switch or rename). */
  function flushShellState(): Promise<void> {
    return ready.value ? send() : Promise.resolve()
  }

  function teardownWatch(): void {
    stopWatching?.()
    stopWatching = undefined
    stopListening?.()
    stopListening = undefined
  }

  /** The window's shell goes: one last send, and no more. */
  function teardown(): void {
    if (!ready.value) return
    teardownWatch()
    sendUnawaited()
    ready.value = false
  }

  return {
    windowType,
    snapshot,
    ready,
    initialize,
    setActiveMenu,
    chosenMenu,
    chooseMenu,
    setCollapsed,
    setShowSidebar,
    setLinkedGroupId,
    flushShellState,
    teardown,
    onLinkedWindowEvent,
  }
})
