// The adapter card in a real Chromium page: real layout, real clicks with modifier keys, real
// typing, both languages.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import type { VueWrapper } from '@vue/test-utils'
import 'element-plus/theme-chalk/base.css'
import { setLocale } from '@/i18n'
import en from '@/i18n/locales/en'
import zh from '@/i18n/locales/zh'
import { CTP_NOTICE_VERSION, type AdapterManagementMutation } from '@/shared/events.generated'
import { removeFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { instance, record, snapshot } from '@/state/config/fixtures/adapter-snapshots'
import { mountCard } from './testing/mount-card'

let wrapper: VueWrapper | undefined

function el(selector: string): HTMLElement {
  const found = document.querySelector<HTMLElement>(selector)
  if (found === null) throw new Error(`nothing matches ${selector}`)
  return found
}

function rowCell(id: string): HTMLElement {
  const cell = [...document.querySelectorAll<HTMLElement>('[data-test="cell-connection-id"]')].find(
    (c) => c.textContent === id,
  )
  if (cell === undefined) throw new Error(`no row ${id}`)
  return cell
}

function shownIds(): string[] {
  return [...document.querySelectorAll('[data-test="cell-connection-id"]')].map(
    (c) => c.textContent ?? '',
  )
}

function mutation(bridge: FakeShellBridge, index = 0): AdapterManagementMutation {
  return (
    bridge.sent('mutate_adapter_management')[index]!.args as { mutation: AdapterManagementMutation }
  ).mutation
}

/** Clicks the option of the open drop-down that shows the text. */
async function chooseOption(text: string): Promise<void> {
  const option = () =>
    [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find(
      (o) => o.textContent?.trim() === text && o.offsetParent !== null,
    )
  await expect.poll(option).toBeDefined()
  await userEvent.click(option()!)
}

function leafKeys(tree: object, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [`${prefix}${key}`] : leafKeys(value as object, `${prefix}${key}.`),
  )
}

beforeEach(() => {
  setLocale('en')
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

describe('the adapter card in Chromium', () => {
  it('has the same card texts in English and Chinese', () => {
    const english = leafKeys(en.adapterManagement)
    expect(leafKeys(zh.adapterManagement)).toEqual(english)
    expect(leafKeys(zh).sort()).toEqual(leafKeys(en).sort())
  })

  it.each([
    ['en', 'Adapter Management', 'Add Adapter', 'Select an adapter to manage it.', 'Connected'],
    ['zh-CN', '适配器管理', '添加适配器', '选择一个适配器以进行管理。', '已连接'],
  ])('renders in %s', async (locale, title, add, hint, connected) => {
    setLocale(locale)
    const card = mountCard({
      snapshot: snapshot(1, [instance('a')], {
        profiles: [record('a')],
        runtime_statuses: { a: 'loaded' },
      }),
      connections: [record('a', 'cqg', { status: 'connected', enabled: true })],
    })
    wrapper = card.wrapper
    await expect.poll(() => shownIds()).toEqual(['a'])
    expect(el('.adapter-card__title').textContent).toBe(title)
    expect(el('[data-test="add"]').textContent?.trim()).toBe(add)
    expect(el('[data-test="selection-summary"]').textContent).toBe(hint)
    await expect.poll(() => el('[data-test="cell-status"]').textContent).toContain(connected)
    // The table is laid out for real: every column shows, the products flag at least 180 px wide.
    const header = [...document.querySelectorAll<HTMLElement>('th')].find((th) =>
      th.textContent?.includes(locale === 'en' ? 'Load products on login' : '登录时加载产品'),
    )
    expect(header?.getBoundingClientRect().width).toBeGreaterThanOrEqual(180)
  })

  it('selects with real clicks, Ctrl and Shift over the sorted order, and deletes in snapshot order', async () => {
    const card = mountCard({
      snapshot: snapshot(8, [
        instance('delta'),
        instance('bravo'),
        instance('charlie'),
        instance('alpha'),
      ]),
    })
    wrapper = card.wrapper
    await expect.poll(() => shownIds()).toEqual(['delta', 'bravo', 'charlie', 'alpha'])
    const sortHeader = [...document.querySelectorAll<HTMLElement>('th')].find((th) =>
      th.textContent?.includes('Connection ID'),
    )!
    await userEvent.click(sortHeader)
    await expect.poll(() => shownIds()).toEqual(['alpha', 'bravo', 'charlie', 'delta'])

    await userEvent.click(rowCell('bravo'))
    await userEvent.click(rowCell('delta'), { modifiers: ['Shift'] })
    await expect
      .poll(() => el('[data-test="selection-summary"]').textContent)
      .toBe('3 adapters selected. Select one to edit or connect.')
    await userEvent.click(rowCell('charlie'), { modifiers: ['Control'] })
    await expect
      .poll(() => el('[data-test="selection-summary"]').textContent)
      .toBe('2 adapters selected. Select one to edit or connect.')
    await userEvent.click(rowCell('alpha'), { modifiers: ['Control'] })
    await userEvent.click(el('[data-test="delete"]'))
    await expect
      .poll(() => document.querySelector('[data-test="delete-text"]')?.textContent)
      .toBe(
        'Unload and delete 3 adapters (CQG delta, CQG bravo, CQG alpha)? Their saved login details will be removed.',
      )
    await userEvent.click(el('[data-test="delete-confirm"]'))
    await expect.poll(() => card.bridge.sent('mutate_adapter_management').length).toBe(1)
    expect(mutation(card.bridge)).toEqual({
      operation: 'delete_many',
      expected_revision: 8,
      connection_ids: ['delta', 'bravo', 'alpha'],
    })
    // A refusal keeps the dialog open and the rows as they were, sent once.
    card.bridge.pending('mutate_adapter_management')[0]!.reject({
      code: 'AM0001',
      errorKey: 'AM0001.staleEdit',
      message: 'Adapter management operation failed',
    })
    await expect.poll(() => shownIds()).toEqual(['alpha', 'bravo', 'charlie', 'delta'])
    expect(document.querySelector('[data-test="delete-text"]')).not.toBeNull()
    expect(card.bridge.sent('mutate_adapter_management')).toHaveLength(1)
  })

  it('creates a CTP instance typed by hand, the notice accepted, its password as typed', async () => {
    const card = mountCard({ snapshot: snapshot(2, []) })
    wrapper = card.wrapper
    await expect.poll(() => el('[data-test="add"]').hasAttribute('disabled')).toBe(false)
    await userEvent.click(el('[data-test="add"]'))
    await expect
      .poll(() => document.querySelector('.el-dialog [data-test="adapter-editor-form"]'))
      .not.toBeNull()
    const dialog = el('.el-dialog')
    const save = () => dialog.querySelector<HTMLButtonElement>('[data-test="editor-save"]')!

    // The type: CTP from the drop-down.
    await userEvent.click(dialog.querySelector<HTMLElement>('[data-test="field-adapter-type"]')!)
    await chooseOption('CTP')
    await expect.poll(() => dialog.querySelector('[data-test="ctp-fields"]')).not.toBeNull()

    await userEvent.type(
      dialog.querySelector<HTMLElement>('input[data-test="field-connection-id"]')!,
      'ctp1',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('input[data-test="field-display-name"]')!,
      'SimNow desk',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('input[data-test="field-username"]')!,
      'investor',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('input[data-test="field-password"]')!,
      ' secret ',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>(
        '[data-test="field-host"] input, input[data-test="field-host"]',
      )!,
      'trade.example',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('[data-test="field-port"] input')!,
      '41205',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('input[data-test="field-market-data-host"]')!,
      'md.example',
    )
    await userEvent.type(
      dialog.querySelector<HTMLElement>('[data-test="field-market-data-port"] input')!,
      '41213',
    )
    // No broker profile yet: not savable.
    expect(save().disabled).toBe(true)
    await userEvent.click(dialog.querySelector<HTMLElement>('[data-test="ctp-broker-profile"]')!)
    await chooseOption('SimNow')
    await expect
      .poll(() => dialog.querySelector('[data-test="ctp-consent-state"]')?.textContent?.trim())
      .toBe('CTP initialization and login blocked')
    await userEvent.click(dialog.querySelector<HTMLElement>('[data-test="ctp-review-notice"]')!)
    await expect
      .poll(() => document.querySelector('[data-test="ctp-notice"]')?.textContent)
      .toContain(CTP_NOTICE_VERSION)
    await userEvent.click(el('[data-test="ctp-accept"]'))
    await expect
      .poll(() => dialog.querySelector('[data-test="ctp-consent-state"]')?.textContent?.trim())
      .toBe('Notice accepted')
    await expect.poll(() => save().disabled).toBe(false)
    await userEvent.click(save())

    await expect.poll(() => card.bridge.sent('mutate_adapter_management').length).toBe(1)
    expect(mutation(card.bridge)).toEqual({
      operation: 'create',
      expected_revision: 2,
      instance: {
        connection_id: 'ctp1',
        adapter_type: 'ctp',
        display_name: 'SimNow desk',
        endpoint: { host: 'trade.example', port: 41205 },
        market_data_endpoint: { host: 'md.example', port: 41213 },
        configuration: { broker_profile_id: 'simnow', notice_version: CTP_NOTICE_VERSION },
      },
      broker_login: { broker_username: 'investor', broker_password: ' secret ' },
    })
    // The dialog cannot be closed while the save runs; the reply closes it.
    expect(dialog.querySelector('.el-dialog__headerbtn')).toBeNull()
    card.bridge.pending('mutate_adapter_management')[0]!.resolve(
      snapshot(3, [
        instance('ctp1', 'ctp', {
          configuration: { broker_profile_id: 'simnow', notice_version: CTP_NOTICE_VERSION },
        }),
      ]),
    )
    await expect.poll(() => shownIds()).toEqual(['ctp1'])
    await expect
      .poll(() => document.querySelector('.el-dialog [data-test="adapter-editor-form"]'))
      .toBeNull()
  })

  it('covers the card while a start-up flag write runs, then quotes the committed revision', async () => {
    const card = mountCard({
      snapshot: snapshot(4, [instance('a'), instance('b')], {
        profiles: [record('a'), record('b')],
      }),
    })
    wrapper = card.wrapper
    await expect.poll(() => shownIds()).toEqual(['a', 'b'])
    const boxes = () => [...document.querySelectorAll<HTMLElement>('[data-test="load-on-login"]')]
    await userEvent.click(boxes()[0]!)
    await expect.poll(() => card.bridge.sent('mutate_adapter_management').length).toBe(1)
    // The spinner takes the pointer: the second box cannot be ticked until the write settles.
    const second = boxes()[1]!.getBoundingClientRect()
    const hit = document.elementFromPoint(second.x + second.width / 2, second.y + second.height / 2)
    expect(hit?.closest('.el-loading-mask')).not.toBeNull()
    card.bridge
      .pending('mutate_adapter_management')[0]!
      .resolve(snapshot(5, [instance('a', 'cqg', { load_on_login: true }), instance('b')]))
    // The reply is shown; the next click waits until nothing covers the box any more.
    await expect.poll(() => boxes()[0]!.classList.contains('is-checked')).toBe(true)
    await userEvent.click(boxes()[1]!)
    await expect.poll(() => card.bridge.sent('mutate_adapter_management').length).toBe(2)
    expect(mutation(card.bridge, 1)).toEqual({
      operation: 'set_load_on_login',
      expected_revision: 5,
      connection_id: 'b',
      load_on_login: true,
    })
    card.bridge
      .pending('mutate_adapter_management')[0]!
      .resolve(
        snapshot(6, [
          instance('a', 'cqg', { load_on_login: true }),
          instance('b', 'cqg', { load_on_login: true }),
        ]),
      )
    await expect
      .poll(() => boxes().map((box) => box.classList.contains('is-checked')))
      .toEqual([true, true])
  })
})
