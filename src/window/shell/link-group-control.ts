// The linked group control of a window's footer, without its markup: the groups it offers, the
// window's choice, the create and rename dialog and the delete of the window's own group, and
// what the two list events do to them.

import { computed, ref, type Ref } from 'vue'
import { invokeCommand } from '@/api'
import type {
  FrontendEvent,
  LinkedWindowGroupMetadataDto,
  LinkedWindowGroupMetadataListDto,
} from '@/shared/events.generated'

/** The groups every workspace starts with, as the back end lists them. */
export const DEFAULT_LINKED_GROUPS: readonly LinkedWindowGroupMetadataDto[] = [
  { groupId: 'group-a', label: 'Group A', color: 'var(--app-window-link-group-a-color)' },
  { groupId: 'group-b', label: 'Group B', color: 'var(--app-window-link-group-b-color)' },
  { groupId: 'group-c', label: 'Group C', color: 'var(--app-window-link-group-c-color)' },
]

/** The colours the dialog's picker offers. */
export const GROUP_COLOR_SWATCHES = [
  '#d97706',
  '#0284c7',
  '#7c3aed',
  '#16a34a',
  '#dc2626',
  '#38bdf8',
] as const

export const FALLBACK_GROUP_COLOR = '#38bdf8'
const VARIABLE_FALLBACKS: Readonly<Record<string, string>> = {
  '--app-window-link-group-a-color': '#d97706',
  '--app-window-link-group-b-color': '#0284c7',
  '--app-window-link-group-c-color': '#7c3aed',
}

const STYLE_VARIABLE = /^var\(\s*(--[A-Za-z0-9_-]+)\s*(?:,[^)]*)?\)$/

/**
 * The colour as the picker and the back end take it: a style variable replaced by its computed
 * value (`readVariable`), or by its fallback when the page defines none.
 */
export function resolveGroupColor(color: string, readVariable: (name: string) => string): string {
  const trimmed = color.trim()
  const variable = STYLE_VARIABLE.exec(trimmed)?.[1]
  if (variable === undefined) return trimmed || FALLBACK_GROUP_COLOR
  const computed = readVariable(variable).trim()
  return computed || (VARIABLE_FALLBACKS[variable] ?? FALLBACK_GROUP_COLOR)
}

/** A style variable's computed value on the document; empty when none. */
export function documentVariable(name: string): string {
  if (typeof document === 'undefined') return ''
  return getComputedStyle(document.documentElement).getPropertyValue(name)
}

const DEFAULT_LABEL_KEYS: Readonly<Record<string, readonly [string, string]>> = {
  'group-a': ['Group A', 'linkGroup.groupA'],
  'group-b': ['Group B', 'linkGroup.groupB'],
  'group-c': ['Group C', 'linkGroup.groupC'],
}

/** The group's name as shown: a built-in group still under its built-in name, in the user's language. */
export function displayGroupLabel(
  group: LinkedWindowGroupMetadataDto,
  t: (key: string) => string,
): string {
  const builtIn = DEFAULT_LABEL_KEYS[group.groupId]
  return builtIn !== undefined && builtIn[0] === group.label ? t(builtIn[1]) : group.label
}

export interface LinkGroupCommands {
  list(): Promise<LinkedWindowGroupMetadataListDto>
  create(label: string, color: string): Promise<LinkedWindowGroupMetadataDto>
  update(groupId: string, label: string, color: string): Promise<LinkedWindowGroupMetadataDto>
  remove(groupId: string): Promise<void>
}

export const backendLinkGroupCommands: LinkGroupCommands = {
  list: () => invokeCommand('list_linked_window_groups'),
  create: (label, color) => invokeCommand('create_linked_window_group', { req: { label, color } }),
  update: (groupId, label, color) =>
    invokeCommand('update_linked_window_group', { req: { groupId, label, color } }),
  remove: (groupId) => invokeCommand('delete_linked_window_group', { req: { groupId } }),
}

export interface LinkGroupControlDeps {
  commands: LinkGroupCommands
  /** Asks the user to confirm deleting the group; true for yes. */
  confirmDelete(group: LinkedWindowGroupMetadataDto): Promise<boolean>
  readVariable(name: string): string
}

export interface GroupDialog {
  mode: 'create' | 'rename'
  groupId: string | null
  label: string
  color: string
}

export function useLinkGroupControl(
  linkedGroupId: Ref<string | null>,
  setLinkedGroupId: (groupId: string | null) => void,
  deps: LinkGroupControlDeps,
) {
  const groups = ref<LinkedWindowGroupMetadataDto[]>(DEFAULT_LINKED_GROUPS.map((g) => ({ ...g })))
  const dialog = ref<GroupDialog | null>(null)
  const deleted = new Set<string>()
  // The list changed here (an own change, or an event) after the first list was asked for: that
  // answer is older than what the control shows.
  let changed = false

  const ownGroup = computed(() =>
    groups.value.find((group) => group.groupId === linkedGroupId.value),
  )
  const canDelete = computed(() => ownGroup.value !== undefined && groups.value.length > 1)

  function unlinkUnlessListed(): void {
    if (linkedGroupId.value !== null && ownGroup.value === undefined) setLinkedGroupId(null)
  }

  async function load(): Promise<void> {
    const listed = await deps.commands.list()
    if (changed || listed.groups.length === 0) return
    groups.value = listed.groups.filter((group) => !deleted.has(group.groupId))
  }

  function choose(groupId: string | null): void {
    setLinkedGroupId(groupId)
  }

  function openCreate(): void {
    dialog.value = { mode: 'create', groupId: null, label: '', color: FALLBACK_GROUP_COLOR }
  }

  function openRename(group: LinkedWindowGroupMetadataDto): void {
    dialog.value = {
      mode: 'rename',
      groupId: group.groupId,
      label: group.label,
      color: resolveGroupColor(group.color, deps.readVariable),
    }
  }

  function closeDialog(): void {
    dialog.value = null
  }

  function put(group: LinkedWindowGroupMetadataDto): void {
    const at = groups.value.findIndex((held) => held.groupId === group.groupId)
    groups.value =
      at === -1
        ? [...groups.value, group]
        : groups.value.map((held, index) => (index === at ? group : held))
  }

  /** Sends the dialog; an empty label sends nothing. Whether it was sent and succeeded. */
  async function submitDialog(): Promise<boolean> {
    const open = dialog.value
    if (open === null) return false
    const label = open.label.trim()
    if (label === '') return false
    const color = resolveGroupColor(open.color, deps.readVariable)
    if (open.mode === 'create') {
      const created = await deps.commands.create(label, color)
      changed = true
      put(created)
      setLinkedGroupId(created.groupId)
    } else if (open.groupId !== null) {
      const updated = await deps.commands.update(open.groupId, label, color)
      changed = true
      put(updated)
    }
    dialog.value = null
    return true
  }

  /** Deletes the window's own group after the user confirms; whether it was deleted. */
  async function deleteOwnGroup(): Promise<boolean> {
    const group = ownGroup.value
    if (group === undefined || !canDelete.value) return false
    if (!(await deps.confirmDelete(group))) return false
    await deps.commands.remove(group.groupId)
    forget(group.groupId)
    return true
  }

  function forget(groupId: string): void {
    deleted.add(groupId)
    changed = true
    groups.value = groups.value.filter((group) => group.groupId !== groupId)
    if (dialog.value?.groupId === groupId) dialog.value = null
    if (linkedGroupId.value === groupId) setLinkedGroupId(null)
  }

  function handleEvent(event: FrontendEvent): void {
    if (event.kind === 'linked-window-groups-changed') {
      changed = true
      groups.value = event.groups.groups.filter((group) => !deleted.has(group.groupId))
      unlinkUnlessListed()
    } else if (event.kind === 'linked-window-group-deleted') {
      forget(event.group_id)
    }
  }

  return {
    groups,
    dialog,
    ownGroup,
    canDelete,
    load,
    choose,
    openCreate,
    openRename,
    closeDialog,
    submitDialog,
    deleteOwnGroup,
    handleEvent,
  }
}
