// The sidebar menu of each window type: its entries in order, each a key (what the shell snapshot
// stores as `activeMenu`) and the text it is shown under. The pages of each area add their own
// entries as they are built; a type without entries shows no menu.
import { defineAsyncComponent, type Component } from 'vue'
import type { WindowType } from '@/window/window-types'

export interface ShellMenuEntry {
  key: string
  /** The i18n key of the entry's title. */
  titleKey: string
  /** The page the window shows while the entry is active, loaded when first shown. */
  page?: () => Promise<Component | { default: Component }>
  /** Whether the entry is shown now (read reactively); shown always when absent. */
  offered?: () => boolean
}

const registry = new Map<WindowType, ShellMenuEntry[]>()

/** Adds entries to the type's menu, after those it has; an entry whose key is listed is skipped. */
export function registerShellMenuEntries(type: WindowType, entries: ShellMenuEntry[]): void {
  const listed = registry.get(type) ?? []
  for (const entry of entries)
    if (!listed.some((held) => held.key === entry.key)) listed.push({ ...entry })
  registry.set(type, listed)
}

export function shellMenuEntries(type: WindowType): readonly ShellMenuEntry[] {
  return registry.get(type) ?? []
}

/** The type's entries that are offered now, in order. */
export function offeredShellMenuEntries(type: WindowType): ShellMenuEntry[] {
  return shellMenuEntries(type).filter((entry) => entry.offered?.() ?? true)
}

/** The entry of the type's menu under the key, if any. */
export function shellMenuEntry(type: WindowType, key: string | null): ShellMenuEntry | undefined {
  return key === null ? undefined : registry.get(type)?.find((entry) => entry.key === key)
}

// One async component per entry, so switching back and forth does not load the page again.
const pages = new Map<ShellMenuEntry, Component>()

/** The page of the type's entry under the key, loaded when first shown; none when it names none. */
export function shellMenuEntryPage(type: WindowType, key: string | null): Component | undefined {
  const entry = shellMenuEntry(type, key)
  if (entry?.page === undefined) return undefined
  let page = pages.get(entry)
  if (page === undefined) {
    page = defineAsyncComponent(entry.page)
    pages.set(entry, page)
  }
  return page
}

/** Forgets every type's entries (tests). */
export function clearShellMenuEntries(): void {
  registry.clear()
  pages.clear()
}
