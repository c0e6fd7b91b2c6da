// The display settings' style sheet in a real Chromium page, over the real settings store: the
// interface scale grows the controls, the grid and the dock's tabs, laid out so that a real click
// on a grown part of a control lands on it; the density spaces a real grid's rows, the text size sizes the grid's and the controls' text (the
// rows and the controls growing with it), a text colour replaces ordinary text and goes back to
// the libraries' own when it is none; at 100 % and comfortable everything is the libraries' own.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, ref } from 'vue'
import { userEvent } from '@vitest/browser/context'
import { ElButton, ElInput, ElSwitch } from 'element-plus'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-input.css'
import 'element-plus/theme-chalk/el-switch.css'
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
const clicks = ref(0)
const switched = ref(false)

const Page = defineComponent({
  setup: () => () =>
    h('div', { style: 'width: 600px' }, [
      h('div', { 'data-test': 'button' }, [
        h(ElButton, { onClick: () => (clicks.value += 1) }, () => 'Buy'),
      ]),
      h('div', { 'data-test': 'switch' }, [
        h(ElSwitch, {
          modelValue: switched.value,
          'onUpdate:modelValue': (on: string | number | boolean) => (switched.value = on === true),
        }),
      ]),
      h('div', { class: 'dockview-theme-light', 'data-test': 'dock-theme' }, [
        h('div', {
          'data-test': 'tab-strip',
          style:
            'height: var(--dv-tabs-and-actions-container-height); font-size: var(--dv-tabs-and-actions-container-font-size)',
        }),
      ]),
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
  clicks.value = 0
  switched.value = false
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
const button = () => element('[data-test="button"] .el-button')
const boxOf = (selector: string): [width: number, height: number] => {
  const box = element(selector).getBoundingClientRect()
  return [box.width, box.height]
}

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

  it('grows the controls, the grid and the tabs by the interface scale, and a click lands on them', async () => {
    // The dock's theme sets its own tab strip; the scale reaches it through the theme's element.
    const dock = document.createElement('style')
    dock.textContent =
      '.dockview-theme-light { --dv-tabs-and-actions-container-height: 35px; --dv-tabs-and-actions-container-font-size: 13px }'
    document.head.append(dock)
    try {
      expect([button().offsetHeight, boxOf('[data-test="tab-strip"]')[1]]).toEqual([32, 35])
      const [width100] = boxOf('[data-test="button"] .el-button')
      const settings = useAppSettingsStore(pinia)
      settings.setUiScale(250)
      await expect.poll(() => button().offsetHeight).toBe(80)
      expect(inputHeight()).toBe(80)
      expect(boxOf('[data-test="tab-strip"]')[1]).toBe(87.5)
      await expect.poll(rowHeight).toBeGreaterThan(2 * 42)
      // The geometry grows, the text keeps its size: that is the text size's.
      expect(style('[data-test="input"] .el-input__inner').fontSize).toBe('14px')
      expect(style('.ag-cell').fontSize).toBe('14px')
      expect(style('[data-test="tab-strip"]').fontSize).toBe('13px')
      expect(document.documentElement.dataset.uiMode).toBe('tv')

      // A point of the button that lies outside it at 100 %: the page shows the button there and
      // the pointer reaches it there.
      const [width, height] = boxOf('[data-test="button"] .el-button')
      expect(width).toBeGreaterThan(width100)
      expect(height).toBeGreaterThan(32 + 8)
      const at = { x: Math.min(width - 4, width100 + 4), y: height - 4 }
      const box = button().getBoundingClientRect()
      expect(
        document.elementFromPoint(box.left + at.x, box.top + at.y)?.closest('.el-button'),
      ).toBe(button())
      await userEvent.click(button(), { position: at })
      expect(clicks.value).toBe(1)
      // The switch's track grows as well, and its far end takes the click.
      const [trackWidth, trackHeight] = boxOf('[data-test="switch"] .el-switch__core')
      expect([trackWidth, trackHeight]).toEqual([100, 50])
      const track = element('[data-test="switch"] .el-switch__core').getBoundingClientRect()
      const whole = element('[data-test="switch"] .el-switch').getBoundingClientRect()
      await userEvent.click(element('[data-test="switch"] .el-switch'), {
        position: { x: track.right - 6 - whole.left, y: track.bottom - 6 - whole.top },
      })
      await expect.poll(() => switched.value).toBe(true)

      // Text larger than the geometry grows the control past it; smaller text never shrinks it.
      const cases: Array<[ui: number, text: number, height: number]> = [
        [300, 100, 96],
        [100, 300, 96],
        [80, 100, 32],
        [80, 80, 25.6],
        [100, 100, 32],
      ]
      for (const [ui, text, expected] of cases) {
        settings.setUiScale(ui)
        settings.setTextScale(text)
        await expect.poll(() => button().getBoundingClientRect().height).toBeCloseTo(expected, 1)
      }
      expect(document.documentElement.dataset.uiMode).toBe('standard')
    } finally {
      dock.remove()
    }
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
