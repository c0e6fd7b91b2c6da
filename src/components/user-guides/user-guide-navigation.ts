// A guide asked for from anywhere in the window (a link button in a panel): remembered until the
// guides view lists it, and Main's side menu switched to the guides view.
import { getActivePinia } from 'pinia'
import { shallowRef } from 'vue'
import { useWindowShellStore } from '@/window/shell/use-window-shell'

export const USER_GUIDES_MENU_KEY = 'user-guides'

/** The guide id asked for and not yet shown; null when none waits. */
export const requestedUserGuideId = shallowRef<string | null>(null)

export function requestUserGuideOpen(guideId: string): void {
  const id = guideId.trim()
  if (id === '') return
  requestedUserGuideId.value = id
  if (getActivePinia()) useWindowShellStore().setActiveMenu(USER_GUIDES_MENU_KEY)
}

/**
 * The requested guide once `listed` holds it (the request is then forgotten); undefined while it
 * waits or when none was asked for.
 */
export function takeRequestedUserGuide(listed: readonly { id: string }[]): string | undefined {
  const id = requestedUserGuideId.value
  if (id === null || !listed.some((guide) => guide.id === id)) return undefined
  requestedUserGuideId.value = null
  return id
}
