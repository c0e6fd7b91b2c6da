// The window's theme: started from the settings the page read at its start (the back end's
// current ones, read before the page mounts, else those the window was opened with), changed by
// the user here (saved, and told to the other windows on "theme") or by another window (taken as
// told).
import { defineStore } from 'pinia'
import { computed, shallowRef } from 'vue'
import { themeDark, themeLight } from 'dockview-vue'
import { SettingsService } from '@/application/services/general_services/settings_service'
import { PAGE_THEME_KEY, readAppSettingsBootstrap } from '@/bootstrap/window'
import { windowChannel } from '@/channels'
import type { Theme } from '@/shared/events.generated'

function themeOf(value: unknown): Theme | undefined {
  return value === 'light' || value === 'dark' ? value : undefined
}

/**
 * Puts the theme's class on the root element ("light" or "dark", never both), and the theme as the
 * data grid's mode ("data-ag-theme-mode"), so that every grid draws in the page's theme; and keeps
 * it in the window's session, so that the page's next load (a workspace switch reloads it) is
 * painted in it from its first frame, not in the theme of the settings the window was opened with.
 */
export function applyThemeClass(theme: Theme): void {
  if (typeof document === 'undefined') return
  const root = document.documentElement
  root.classList.remove(theme === 'dark' ? 'light' : 'dark')
  root.classList.add(theme)
  root.dataset.agThemeMode = theme
  try {
    sessionStorage.setItem(PAGE_THEME_KEY, theme)
  } catch {
    // A page without session storage starts from its settings, as a new window does.
  }
}

export const useThemeStore = defineStore('theme', () => {
  const currentThemeKey = shallowRef<Theme>(themeOf(readAppSettingsBootstrap()?.theme) ?? 'light')
  console.info(`[ThemeStore] Initial theme → ${currentThemeKey.value}`)
  // The class set before the first paint came from the settings the window was opened with, which
  // a reload of the page (a workspace switch) injects again though the theme changed since.
  applyThemeClass(currentThemeKey.value)
  const theme = computed<Theme>(() => currentThemeKey.value)
  const dockviewTheme = computed(() => (currentThemeKey.value === 'dark' ? themeDark : themeLight))
  const channel = windowChannel('theme')

  function take(next: Theme): void {
    currentThemeKey.value = next
    applyThemeClass(next)
  }

  function setTheme(next: Theme): void {
    if (themeOf(next) === undefined || next === currentThemeKey.value) return
    take(next)
    channel.post(next)
    SettingsService.changeTheme(next).catch((failure: unknown) =>
      console.error('[ThemeStore] Failed to save the theme', failure),
    )
  }

  function toggleTheme(): void {
    setTheme(currentThemeKey.value === 'light' ? 'dark' : 'light')
  }

  // Another window's switch: taken as it is, neither saved nor told again.
  channel.subscribe((message) => {
    const told = themeOf(message)
    if (told !== undefined && told !== currentThemeKey.value) take(told)
  })

  return { currentThemeKey, theme, dockviewTheme, setTheme, toggleTheme }
})
