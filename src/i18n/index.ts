import { createI18n } from 'vue-i18n'
import en from './locales/en'
import zh from './locales/zh'

/** The languages the front end ships texts for; English is the default and the fallback. */
export const SUPPORTED_LOCALES = ['en', 'zh'] as const
export type AppLocale = (typeof SUPPORTED_LOCALES)[number]

export type MessageSchema = typeof en

// One instance for the whole window: components use it through useI18n(), and plain modules
// (stores, services, the error presenter) through i18n.global, so that both see the same language.
export const i18n = createI18n<[MessageSchema], AppLocale, false>({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: { en, zh },
})

/** Maps a language tag ("zh", "zh-CN", "en-US", ...) to the texts the front end has. */
export function resolveLocale(tag: string | null | undefined): AppLocale {
  return typeof tag === 'string' && /^zh/i.test(tag.trim()) ? 'zh' : 'en'
}

/** Switches the language of every text shown through this window's i18n instance. */
export function setLocale(tag: string | null | undefined): AppLocale {
  const locale = resolveLocale(tag)
  i18n.global.locale.value = locale
  if (typeof document !== 'undefined') {
    document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en'
  }
  return locale
}

/** The language tag currently in force. */
export function currentLocale(): string {
  return i18n.global.locale.value
}
