import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { LinkedWindowGroupMetadataDto } from '@/shared/events.generated'
import {
  DEFAULT_LINKED_GROUPS,
  displayGroupLabel,
  FALLBACK_GROUP_COLOR,
  GROUP_COLOR_SWATCHES,
  resolveGroupColor,
  useLinkGroupControl,
  type LinkGroupControlDeps,
} from './link-group-control'

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => {
    resolve = res
  })
  return { promise, resolve }
}

const custom: LinkedWindowGroupMetadataDto = {
  groupId: 'group-custom-4',
  label: 'Spreads',
  color: '#16a34a',
}

function control(
  initialGroup: string | null = null,
  overrides: Partial<LinkGroupControlDeps> = {},
) {
  const linked = ref<string | null>(initialGroup)
  const deps: LinkGroupControlDeps = {
    commands: {
      list: vi.fn().mockResolvedValue({ groups: [...DEFAULT_LINKED_GROUPS, custom] }),
      create: vi.fn((label: string, color: string) =>
        Promise.resolve({ groupId: 'group-custom-5', label, color }),
      ),
      update: vi.fn((groupId: string, label: string, color: string) =>
        Promise.resolve({ groupId, label, color }),
      ),
      remove: vi.fn().mockResolvedValue(undefined),
    },
    confirmDelete: vi.fn().mockResolvedValue(true),
    readVariable: (name) => (name === '--app-window-link-group-b-color' ? ' #123456 ' : ''),
    ...overrides,
  }
  const c = useLinkGroupControl(linked, (id) => (linked.value = id), deps)
  return { c, deps, linked }
}

describe('colours', () => {
  it.each([
    ['var(--app-window-link-group-b-color)', '#123456'], // its computed value
    ['var(--app-window-link-group-a-color)', '#d97706'], // undefined: its fallback
    ['var(--app-window-link-group-c-color, red)', '#7c3aed'],
    ['var(--some-other-color)', FALLBACK_GROUP_COLOR],
    [' #dc2626 ', '#dc2626'],
    ['', FALLBACK_GROUP_COLOR],
  ])('%s is sent as %s', (color, sent) => {
    expect(
      resolveGroupColor(color, (name) =>
        name === '--app-window-link-group-b-color' ? ' #123456 ' : '',
      ),
    ).toBe(sent)
  })

  it('offers the six swatches', () => {
    expect(GROUP_COLOR_SWATCHES).toEqual([
      '#d97706',
      '#0284c7',
      '#7c3aed',
      '#16a34a',
      '#dc2626',
      '#38bdf8',
    ])
  })
})

describe('names', () => {
  const t = (key: string) => `«${key}»`
  it.each([
    [{ groupId: 'group-a', label: 'Group A', color: '' }, '«linkGroup.groupA»'],
    [{ groupId: 'group-a', label: 'Rates', color: '' }, 'Rates'],
    [{ groupId: 'group-custom-4', label: 'Group B', color: '' }, 'Group B'],
  ])('%j is shown as %s', (group, shown) => {
    expect(displayGroupLabel(group, t)).toBe(shown)
  })
})

describe('the list', () => {
  it('shows the built-in groups until the list arrives', async () => {
    const { c } = control()
    expect(c.groups.value.map((g) => g.groupId)).toEqual(['group-a', 'group-b', 'group-c'])
    await c.load()
    expect(c.groups.value.map((g) => g.groupId)).toEqual([
      'group-a',
      'group-b',
      'group-c',
      'group-custom-4',
    ])
  })

  it('keeps an own change over a list answered before it', async () => {
    const answer = deferred<{ groups: LinkedWindowGroupMetadataDto[] }>()
    const { c } = control(null, {})
    const list = vi.fn(() => answer.promise)
    const { c: late } = control(null, {
      commands: { ...controlCommands(), list },
    })
    const loading = late.load()
    late.openCreate()
    late.dialog.value!.label = 'Options'
    await late.submitDialog()
    answer.resolve({ groups: [...DEFAULT_LINKED_GROUPS] })
    await loading
    expect(late.groups.value.map((g) => g.groupId)).toContain('group-custom-5')
    expect(c.groups.value).toHaveLength(3)
  })

  it('follows the events: a new list, a deleted group, and unlinks when its group goes', () => {
    const { c, linked } = control('group-custom-4')
    c.handleEvent({
      kind: 'linked-window-groups-changed',
      groups: { groups: [...DEFAULT_LINKED_GROUPS, custom] },
    })
    expect(linked.value).toBe('group-custom-4')
    c.openRename(custom)
    c.handleEvent({ kind: 'linked-window-group-deleted', group_id: 'group-custom-4' })
    expect(linked.value).toBeNull()
    expect(c.dialog.value).toBeNull() // it was editing that group
    // A later list that still names it (sent before the deletion) leaves it out.
    c.handleEvent({
      kind: 'linked-window-groups-changed',
      groups: { groups: [...DEFAULT_LINKED_GROUPS, custom] },
    })
    expect(c.groups.value.map((g) => g.groupId)).not.toContain('group-custom-4')

    const other = control('group-b')
    other.c.handleEvent({
      kind: 'linked-window-groups-changed',
      groups: { groups: [DEFAULT_LINKED_GROUPS[0]!] },
    })
    expect(other.linked.value).toBeNull()
  })
})

function controlCommands() {
  return {
    list: vi.fn().mockResolvedValue({ groups: [] }),
    create: vi.fn((label: string, color: string) =>
      Promise.resolve({ groupId: 'group-custom-5', label, color }),
    ),
    update: vi.fn(),
    remove: vi.fn(),
  }
}

describe('the dialog', () => {
  it('sends a trimmed label with the computed colour and links the window to a new group', async () => {
    const { c, deps, linked } = control()
    c.openCreate()
    c.dialog.value!.label = '   '
    expect(await c.submitDialog()).toBe(false)
    expect(deps.commands.create).not.toHaveBeenCalled()
    c.dialog.value!.label = '  Options '
    c.dialog.value!.color = 'var(--app-window-link-group-b-color)'
    expect(await c.submitDialog()).toBe(true)
    expect(deps.commands.create).toHaveBeenCalledWith('Options', '#123456')
    expect(linked.value).toBe('group-custom-5')
    expect(c.dialog.value).toBeNull()
  })

  it('renames a group in place, its style variable shown as a colour', async () => {
    const { c, deps } = control('group-b')
    c.openRename(DEFAULT_LINKED_GROUPS[1]!)
    expect(c.dialog.value?.color).toBe('#123456')
    c.dialog.value!.label = 'Rates'
    await c.submitDialog()
    expect(deps.commands.update).toHaveBeenCalledWith('group-b', 'Rates', '#123456')
    expect(c.groups.value.map((g) => g.label)).toEqual(['Group A', 'Rates', 'Group C'])
  })
})

describe('deleting', () => {
  it('is offered for the own group while another remains, and asks first', async () => {
    const none = control(null)
    expect(none.c.canDelete.value).toBe(false)

    const { c, deps, linked } = control('group-b', {
      confirmDelete: vi.fn().mockResolvedValueOnce(false).mockResolvedValue(true),
    })
    expect(c.canDelete.value).toBe(true)
    expect(await c.deleteOwnGroup()).toBe(false)
    expect(deps.commands.remove).not.toHaveBeenCalled()
    expect(await c.deleteOwnGroup()).toBe(true)
    expect(deps.commands.remove).toHaveBeenCalledWith('group-b')
    expect(linked.value).toBeNull()
    expect(c.groups.value.map((g) => g.groupId)).toEqual(['group-a', 'group-c'])

    const last = control('group-a')
    last.c.handleEvent({
      kind: 'linked-window-groups-changed',
      groups: { groups: [DEFAULT_LINKED_GROUPS[0]!] },
    })
    expect(last.c.canDelete.value).toBe(false)
  })
})
