// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import type { ApiError, MonitorSnapshot } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { MONITORING_TOPIC } from '@/state/monitoring/monitorStore'
import MonitorPanel from './MonitorPanel.vue'
import { ES, row, snapshot, valueRule } from './testing/monitor-fixtures'

// The grid's layout needs a real page (the browser tests); here the panel's own logic is what runs.
vi.mock('@/components/grid/BaseAgGrid.vue', () => ({
  default: { name: 'BaseAgGrid', props: ['rowData'], template: '<div data-test="grid" />' },
}))

let bridge: FakeShellBridge
let pinia: Pinia
let wrapper: VueWrapper | undefined

beforeEach(() => {
  setLocale('en')
  pinia = createPinia()
  setActivePinia(pinia)
  bridge = installFakeShellBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  ElNotification.closeAll()
  removeFakeShellBridge()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function open(first: MonitorSnapshot, contract: string | null = ES): Promise<void> {
  bridge.answer('monitor_snapshot', () => first)
  wrapper = mount(MonitorPanel, {
    props: { contract },
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await settle(20)
}

const q = (test: string) => document.body.querySelector<HTMLElement>(`[data-test="${test}"]`)
const saveButton = () => q('monitor-editor-save') as HTMLButtonElement | null
// Element's inputs carry the test name on the input itself.
const inputOf = (test: string) => {
  const found = q(test)
  return found instanceof HTMLInputElement ? found : (found?.querySelector('input') ?? null)
}

async function typeName(text: string): Promise<void> {
  const input = inputOf('monitor-editor-name')
  if (!input) throw new Error('no name input')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await settle()
}

describe('the Monitor panel opened for a contract', () => {
  it('opens a new rule on the contract and saves it against the revision it opened with', async () => {
    await open(snapshot(3, { configRevision: 7 }))
    expect(q('monitor-rule-editor')).not.toBeNull()
    expect(saveButton()?.disabled).toBe(true)
    await typeName('  Breakout ')
    expect(saveButton()?.disabled).toBe(false)
    saveButton()!.click()
    await settle()
    const [sent] = bridge.pending('mutate_monitor')
    expect(sent?.args).toMatchObject({
      expectedRevision: 7,
      mutation: {
        kind: 'save',
        rule: { id: '', name: 'Breakout', left: { contract_id: ES } },
      },
    })
    sent!.resolve(snapshot(4, { configRevision: 8, rows: [row(valueRule('new'))] }))
    await settle(20)
    expect(q('monitor-rule-editor')).toBeNull()
  })

  it('locks an open editor once another window changed the rules, for good', async () => {
    await open(snapshot(3, { configRevision: 7 }))
    await typeName('Breakout')
    expect(q('monitor-editor-conflict')).toBeNull()
    // A snapshot at the same rules revision is no conflict.
    bridge.emit(MONITORING_TOPIC, {
      kind: 'monitor-updated',
      snapshot: snapshot(4, { configRevision: 7 }),
    })
    await settle()
    expect(q('monitor-editor-conflict')).toBeNull()
    bridge.emit(MONITORING_TOPIC, {
      kind: 'monitor-updated',
      snapshot: snapshot(5, { configRevision: 8, rows: [row(valueRule('other'))] }),
    })
    await settle()
    expect(q('monitor-editor-conflict')?.textContent).toContain('Rules changed in another panel')
    expect(saveButton()?.disabled).toBe(true)
    expect((q('monitor-editor-cancel') as HTMLButtonElement).disabled).toBe(false)
    expect(bridge.sent('mutate_monitor')).toHaveLength(0)
  })

  it('keeps the editor and its changes when the save is refused', async () => {
    await open(snapshot(3, { configRevision: 7 }))
    await typeName('Breakout')
    saveButton()!.click()
    await settle()
    bridge
      .pending('mutate_monitor')[0]!
      .reject({ errorCode: 'MN0001', errorMsg: 'invalid', errorKey: 'MN0001', errorFields: [] })
    await settle(20)
    expect(q('monitor-rule-editor')).not.toBeNull()
    expect(inputOf('monitor-editor-name')?.value).toBe('Breakout')
  })

  it('edits the one rule of the contract, and opens a strategy filter on an empty contract', async () => {
    await open(snapshot(3, { rows: [row(valueRule('a'))] }))
    expect(inputOf('monitor-editor-name')?.value).toBe('Rule a')
    wrapper!.unmount()
    wrapper = undefined
    document.body.innerHTML = ''
    setActivePinia((pinia = createPinia()))
    await open(snapshot(3), 'STRATEGY\\SPR\\2501')
    expect(q('monitor-rule-editor')).not.toBeNull()
    // Named but on no contract yet: not savable.
    await typeName('Spread watch')
    expect(saveButton()?.disabled).toBe(true)
    expect(q('contract-picker')?.textContent).not.toContain('SPR')
  })

  it('shows the banners of a failed and of an unavailable monitoring', async () => {
    bridge.answer('monitor_snapshot', () => {
      throw { errorCode: 'MN0003', errorMsg: 'x', errorKey: 'MN0003', errorFields: [] }
    })
    wrapper = mount(MonitorPanel, { global: { plugins: [pinia, i18n] }, attachTo: document.body })
    await settle(20)
    expect(q('monitor-load-failed')?.textContent).toContain('Monitoring could not be loaded.')
    bridge.answer('monitor_snapshot', () => snapshot(2, { ready: false }))
    q('monitor-retry')!.click()
    await settle(20)
    expect(q('monitor-load-failed')).toBeNull()
    expect(q('monitor-unavailable')).not.toBeNull()
    expect((q('monitor-add-rule') as HTMLButtonElement).disabled).toBe(true)
  })

  it('says why storage is unavailable and names the rules file it could not load', async () => {
    const file = '/home/ann/.config/ozmira-halvo/users/ann/monitor-rules.json'
    const rulesFile: ApiError = {
      errorCode: 'MN0003',
      errorMsg: 'Monitoring storage is unavailable. Restart Halvo before editing again.',
      errorAction: null,
      errorKey: 'MN0003.rulesFileUnreadable',
      errorFields: [{ key: 'file', value: file }],
    }
    const cases: { storageError: ApiError | null; locale: 'en' | 'zh'; shown: string | null }[] = [
      { storageError: null, locale: 'en', shown: null },
      {
        storageError: { ...rulesFile, errorKey: 'MN0003', errorFields: [] },
        locale: 'en',
        shown: 'Restart Halvo and check the monitoring rules file before editing again.',
      },
      { storageError: rulesFile, locale: 'en', shown: `Monitoring rules file: ${file}` },
      { storageError: rulesFile, locale: 'zh', shown: `监控规则文件：${file}` },
    ]
    for (const c of cases) {
      setLocale(c.locale)
      await open(snapshot(2, { ready: false, storageError: c.storageError }), null)
      const notice = q('monitor-unavailable')?.querySelector('.el-alert__description') ?? null
      if (c.shown === null) {
        expect(notice).toBeNull()
      } else {
        expect(notice?.textContent).toContain(c.shown)
        expect(notice?.textContent).not.toContain('Restart Halvo before editing again')
      }
      wrapper?.unmount()
      wrapper = undefined
    }
  })
})
