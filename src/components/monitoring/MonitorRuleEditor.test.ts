// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { MonitorRule } from '@/shared/events.generated'
import { settle } from '@/shell/testing/fake-shell-bridge'
import MonitorRuleEditor from './MonitorRuleEditor.vue'
import { comparisonRule } from './testing/monitor-fixtures'

const KEY = 'STRATEGY\\SPR\\2501'
const strategyRule: MonitorRule = {
  ...comparisonRule('s', KEY, KEY),
  name: 'Spread',
  strategy: { key: KEY, stGroup: 'G1', activeLegId: null, passiveLegId: null },
}

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

const q = (test: string) => document.body.querySelector<HTMLElement>(`[data-test="${test}"]`)

describe('the strategy rule editor', () => {
  it('preselects a lone leg, warns until both legs are chosen and saves them', async () => {
    setLocale('en')
    wrapper = mount(MonitorRuleEditor, {
      props: {
        rule: strategyRule,
        activeChoices: [{ legId: 1, label: '1: CME\\ES\\202612' }],
        passiveChoices: [
          { legId: 1, label: '1: CME\\ES\\202612' },
          { legId: 2, label: '2: CME\\NQ\\202612' },
        ],
      },
      global: { plugins: [createPinia(), i18n] },
      attachTo: document.body,
    })
    await settle()
    expect(q('monitor-editor-strategy')?.textContent?.trim()).toBe(`${KEY} · G1`)
    expect(q('monitor-editor-leg-warning')).not.toBeNull()
    // The only active choice is taken and cannot be changed.
    expect(q('monitor-editor-active-leg')?.querySelector('input')?.disabled).toBe(true)
    expect(q('monitor-editor-passive-leg')?.querySelector('input')?.disabled).toBe(false)
    expect((q('monitor-editor-save') as HTMLButtonElement).disabled).toBe(true)
    const passive = wrapper
      .findAllComponents({ name: 'ElSelect' })
      .find((select) => select.attributes('data-test')?.includes('passive-leg'))
    passive?.vm.$emit('update:modelValue', 2)
    await settle()
    expect(q('monitor-editor-leg-warning')).toBeNull()
    expect((q('monitor-editor-save') as HTMLButtonElement).disabled).toBe(false)
    ;(q('monitor-editor-save') as HTMLButtonElement).click()
    await settle()
    const saved = wrapper.emitted('save')?.[0]?.[0] as MonitorRule | undefined
    expect(saved?.strategy).toEqual({ key: KEY, stGroup: 'G1', activeLegId: 1, passiveLegId: 2 })
  })
})
