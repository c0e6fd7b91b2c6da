// The display settings' style sheet in a real Chromium page, over the real settings store: the
// density spaces a real grid's rows, the text size sizes the grid's and the controls' text (the
// rows and the controls growing with it), a text colour replaces ordinary text and goes back to
// the libraries' own when it is none; at 100 % and comfortable everything is the libraries' own.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { ElInput } from 'element-plus'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-input.css'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import BaseAgGrid from '@/components/grid/BaseAgGrid.vue'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from './app-settings-store'
import './root-settings.css'

let wrapper: VueWrapper | undefined
let pinia: Pinia
let revision = 1

const Page = defineComponent({
  setup: () => () =>
    h('div', { style: 'width: 600px' }, [
      h('div', { 'data-test': 'input' }, [h(ElInput, { modelValue: 'SHFE\\ag\\202606' })]),
      h('p', { 'data-test': 'plain' }, 'ordinary text'),
      h('p', { 'data-test': 'secondary', style: 'color: var(--el-text-color-secondary)' }, 'note'),
      h('div', { style: 'height: 200px' }, [
        h(BaseAgGrid, {
          rowData: [{ id: 'SHFE\\ag\\202606' }],
          columnDefs: [{ field: 'id' }],
        }),
      ]),
    ]),
})

beforeEach(async () => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  installFakeShellBridge().answer('update_app_settings', () => ({
    settingsRevision: (revision += 1),
    settings: {},
  }))
  window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: revision, uiScale: 100 })
  pinia = createPinia()
  setActivePinia(pinia)
  useAppSettingsStore(pinia)
  wrapper = mount(Page, { global: { plugins: [pinia, i18n] }, attachTo: document.body })
  await readyGridApi(wrapper)
  await expect.poll(() => document.querySelector('.ag-row[row-index="0"]')).not.toBeNull()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  delete window.__APP_SETTINGS__
  document.documentElement.removeAttribute('style')
  document.body.innerHTML = ''
})

const element = (selector: string) => document.querySelector<HTMLElement>(selector)!
const style = (selector: string) => getComputedStyle(element(selector))
const rowHeight = () => element('.ag-row[row-index="0"]').getBoundingClientRect().height
const inputHeight = () => element('[data-test="input"] .el-input__wrapper').offsetHeight

describe('the display settings’ style sheet in Chromium', () => {
  it('leaves the libraries’ own sizes at 100 % and comfortable, and spaces the grid by density', async () => {
    expect([rowHeight(), style('.ag-cell').fontSize, inputHeight()]).toEqual([42, '14px', 32])
    expect(style('[data-test="input"] .el-input__inner').fontSize).toBe('14px')
    const settings = useAppSettingsStore(pinia)
    settings.setUiDensity('compact')
    await expect.poll(rowHeight).toBeLessThan(42)
    const compact = rowHeight()
    settings.setUiDensity('spacious')
    await expect.poll(rowHeight).toBeGreaterThan(42)
    expect(compact).toBeGreaterThanOrEqual(30)
  })

  it('sizes the grid’s and the controls’ text, growing their rows and boxes', async () => {
    const settings = useAppSettingsStore(pinia)
    settings.setTextScale(200)
    await expect.poll(() => style('.ag-cell').fontSize).toBe('28px')
    expect(style('[data-test="input"] .el-input__inner').fontSize).toBe('28px')
    await expect.poll(rowHeight).toBeGreaterThanOrEqual(28 + 8)
    expect(inputHeight()).toBe(64)
    // Below 100 % the text is smaller but the controls keep their size.
    settings.setTextScale(80)
    await expect.poll(() => style('.ag-cell').fontSize).toBe('11.2px')
    expect(inputHeight()).toBe(32)
  })

  it('replaces ordinary text by the chosen colours and gives it back when they are none', async () => {
    const settings = useAppSettingsStore(pinia)
    const before = {
      plain: style('[data-test="plain"]').color,
      secondary: style('[data-test="secondary"]').color,
      input: style('[data-test="input"] .el-input__inner').color,
      cell: style('.ag-cell').color,
    }
    settings.setTextColorPrimary('#aa0000')
    settings.setTextColorSecondary('#00aa00')
    settings.setTextColorTable('#0000aa')
    await expect.poll(() => style('.ag-cell').color).toBe('rgb(0, 0, 170)')
    expect(style('[data-test="plain"]').color).toBe('rgb(170, 0, 0)')
    expect(style('[data-test="input"] .el-input__inner').color).toBe('rgb(170, 0, 0)')
    expect(style('[data-test="secondary"]').color).toBe('rgb(0, 170, 0)')

    settings.resetTextColorOverrides()
    await expect.poll(() => style('.ag-cell').color).toBe(before.cell)
    expect(style('[data-test="plain"]').color).toBe(before.plain)
    expect(style('[data-test="secondary"]').color).toBe(before.secondary)
    expect(style('[data-test="input"] .el-input__inner').color).toBe(before.input)
  })
})
