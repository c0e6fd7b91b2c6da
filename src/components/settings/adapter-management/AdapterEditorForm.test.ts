// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { i18n, setLocale } from '@/i18n'
import type { AdapterInstanceConfig, BrokerConnectionRecord } from '@/shared/events.generated'
import { instance, record } from '@/state/config/fixtures/adapter-snapshots'
import AdapterEditorForm from './AdapterEditorForm.vue'

let wrapper: VueWrapper | undefined

function mountForm(props: {
  instance: AdapterInstanceConfig | null
  record?: BrokerConnectionRecord | null
  readOnly?: boolean
  availableTypes?: string[]
}) {
  wrapper = mount(AdapterEditorForm, {
    props: {
      instance: props.instance,
      record: props.record ?? null,
      saving: false,
      readOnly: props.readOnly ?? false,
      availableTypes: props.availableTypes ?? ['vkm', 'cqg', 'ctp'],
    },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  return wrapper
}

const shows = (w: VueWrapper, name: string) => w.find(`[data-test="${name}"]`).exists()

beforeEach(() => setLocale('en'))
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

describe('the adapter editor form', () => {
  it.each([
    // type, login and flag, market-data endpoint, CTP fields, TT note, VKM note, environment
    ['cqg', true, false, false, false, false, true],
    ['vkm', true, true, false, false, true, true],
    ['ctp', true, true, true, false, false, false],
    ['tt', false, false, false, true, false, false],
  ])(
    'shows for %s what the type takes',
    (type, login, marketData, ctp, ttNote, vkmNote, environment) => {
      const w = mountForm({ instance: instance('x', type) })
      expect(
        [
          shows(w, 'field-username') && shows(w, 'field-load-on-login') && shows(w, 'field-host'),
          shows(w, 'field-market-data-host'),
          shows(w, 'ctp-fields'),
          shows(w, 'endpoint-note'),
          shows(w, 'vkm-endpoint-note'),
          shows(w, 'field-environment'),
        ],
        type,
      ).toEqual([login, marketData, ctp, ttNote, vkmNote, environment])
      // Editing an instance: its id and type are fixed.
      expect(w.get('input[data-test="field-connection-id"]').attributes('disabled')).toBeDefined()
    },
  )

  it.each([
    ['credentials ready', record('x', 'cqg', { credentials_ready: true }), 'Password saved'],
    [
      'no credentials',
      record('x', 'cqg', { credentials_ready: false }),
      'Password required before connect',
    ],
  ])(
    'read-only with %s says so, without the activation note or the buttons',
    (_case, saved, text) => {
      const w = mountForm({ instance: instance('x'), record: saved, readOnly: true })
      expect(w.get('[data-test="password-state"]').text()).toBe(text)
      expect(shows(w, 'activation-note')).toBe(false)
      expect(shows(w, 'editor-save')).toBe(false)
      expect(w.get('input[data-test="field-display-name"]').attributes('disabled')).toBeDefined()
    },
  )

  it('asks to leave the password blank to keep a saved one, and starts with the activation note', () => {
    const w = mountForm({ instance: instance('x'), record: record('x') })
    expect(w.get('[data-test="activation-note"]').text()).toContain(
      'Saved changes take effect without restarting Halvo.',
    )
    expect(w.get('input[data-test="field-password"]').attributes('placeholder')).toBe(
      'Leave blank to keep the saved password',
    )
  })

  it('starts a new instance as CQG on the demonstration host, offering CTP only when loadable', async () => {
    const w = mountForm({ instance: null, availableTypes: ['vkm', 'cqg'] })
    expect((w.get('input[data-test="field-host"]').element as HTMLInputElement).value).toBe(
      'demoapi.cqg.com',
    )
    expect(w.get('input[data-test="field-connection-id"]').attributes('disabled')).toBeUndefined()
    expect(w.get('input[data-test="field-connection-id"]').attributes('placeholder')).toBe('cqg2')
    // The drop-down's options render into the page once it opens.
    await w.get('[data-test="field-adapter-type"]').trigger('click')
    await w.vm.$nextTick()
    const options = [...document.querySelectorAll('.el-select-dropdown__item')].map((o) =>
      o.textContent?.trim(),
    )
    expect(options).toEqual(['CQG', 'VKM', 'TT'])
  })

  it.each([
    ['cqg', 'cqg2', 'CQG Hong Kong Desk'],
    ['vkm', 'vkm2', 'VKM Moscow Desk'],
    ['ctp', 'ctp2', 'CTP SimNow Desk'],
    ['tt', 'tt2', 'TT Chicago Desk'],
  ])('a new %s instance shows placeholders of its own type', async (type, id, name) => {
    const w = mountForm({ instance: null })
    await w.get('[data-test="field-adapter-type"]').trigger('click')
    await w.vm.$nextTick()
    const option = [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find(
      (o) => o.textContent?.trim() === type.toUpperCase(),
    )
    option!.click()
    await w.vm.$nextTick()
    expect(w.get('input[data-test="field-connection-id"]').attributes('placeholder')).toBe(id)
    expect(w.get('input[data-test="field-display-name"]').attributes('placeholder')).toBe(name)
  })

  it('sends nothing while it cannot be saved, and the instance and login once it can', async () => {
    const w = mountForm({ instance: null })
    await w.get('form').trigger('submit')
    expect(w.emitted('submit')).toBeUndefined()
    await w.get('input[data-test="field-connection-id"]').setValue('cqg2')
    await w.get('input[data-test="field-display-name"]').setValue(' Desk ')
    await w.get('form').trigger('submit')
    expect(w.emitted('submit')).toEqual([
      [
        {
          instance: {
            connection_id: 'cqg2',
            adapter_type: 'cqg',
            display_name: 'Desk',
            endpoint: { host: 'demoapi.cqg.com', port: 443 },
            configuration: { environment: 'demo' },
          },
          login: null,
        },
      ],
    ])
  })
})
