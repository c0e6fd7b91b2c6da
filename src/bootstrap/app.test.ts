// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { bootstrapApp } from './app'
import { setLocale } from '@/i18n'

// Lets the lazily loaded page and Vue's scheduler settle.
function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

describe('bootstrapApp', () => {
  afterEach(() => {
    setLocale('en')
    delete window.__APP_SETTINGS__
    document.body.innerHTML = ''
  })

  it.each([
    ['the start page', ''],
    ['an unknown page', '#/no-such-page'],
  ])('opens the Login page from %s', async (_name, hash) => {
    window.location.hash = hash
    document.body.innerHTML = '<div id="app"></div>'
    const app = bootstrapApp('#app')
    const router = app.config.globalProperties.$router
    await router.isReady()
    await flushPromises()

    expect(router.currentRoute.value.name).toBe('Login')
    expect(document.querySelector('h1')?.textContent).toBe('Ozmira Halvo')
    app.unmount()
  })

  it('shows the page texts in the language of the settings the window was opened with', async () => {
    window.__APP_SETTINGS__ = Object.freeze({ language: 'zh', theme: 'dark' })
    window.location.hash = '#/login'
    document.body.innerHTML = '<div id="app"></div>'
    const app = bootstrapApp('#app')
    await app.config.globalProperties.$router.isReady()
    await flushPromises()

    expect(document.querySelector('main p')?.textContent).toBe('登录')
    expect(document.documentElement.lang).toBe('zh-CN')
    expect(document.documentElement.dataset.appTheme).toBe('dark')
    app.unmount()
  })
})
