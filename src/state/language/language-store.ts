// The window's language: started from the settings the window was opened with, changed by the
// user here (saved, and told to the other windows on "language") or by another window (taken as
// told). The texts and the component library's locales follow it at once.
import { defineStore } from 'pinia'
import { computed, shallowRef } from 'vue'
import elementEn from 'element-plus/es/locale/lang/en'
import elementZh from 'element-plus/es/locale/lang/zh-cn'
import { SettingsService } from '@/application/services/general_services/settings_service'
import { readAppSettingsBootstrap } from '@/bootstrap/window'
import { windowChannel } from '@/channels'
import { i18n, setLocale } from '@/i18n'
import type { Language } from '@/shared/events.generated'

function languageOf(value: unknown): Language | undefined {
  return value === 'en' || value === 'zh' ? value : undefined
}

export const useLanguageStore = defineStore('language', () => {
  const selectedLang = shallowRef<Language>(
    languageOf(readAppSettingsBootstrap()?.language) ?? 'en',
  )
  setLocale(selectedLang.value)
  const elementLocale = computed(() => (selectedLang.value === 'zh' ? elementZh : elementEn))
  const dateLocale = computed(() => (selectedLang.value === 'zh' ? 'zh-cn' : 'en'))
  const langOptions = computed(() => {
    // Read through the locale so that the labels follow a switch.
    void selectedLang.value
    return (['en', 'zh'] as const).map((value) => ({
      value,
      label: i18n.global.t(`lang.${value}`),
    }))
  })
  const channel = windowChannel('language')

  function take(next: Language): void {
    selectedLang.value = next
    setLocale(next)
  }

  function setLang(next: Language): void {
    if (languageOf(next) === undefined || next === selectedLang.value) return
    take(next)
    channel.post(next)
    SettingsService.changeLanguage(next).catch((failure: unknown) =>
      console.error('[LanguageStore] Failed to save the language', failure),
    )
  }

  channel.subscribe((message) => {
    const told = languageOf(message)
    if (told !== undefined && told !== selectedLang.value) take(told)
  })

  return { selectedLang, setLang, langOptions, elementLocale, dateLocale }
})
