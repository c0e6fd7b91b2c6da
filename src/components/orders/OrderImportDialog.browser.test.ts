// The order import dialog in a real Chromium page over the fake shell bridge, for what the
// program's page test cannot make happen: a send the back end refuses is named on its row and
// counted in one notice, the others still sent; a file refused whole says why and records nothing;
// a CTP account waits for its connection's settlement readiness as on the ticket; an import
// records each refused row once however often its file is chosen; the rows' headers and accounts
// are never broken inside a word.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { ApiError, RuntimeConfig } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import OrderImportDialog from './OrderImportDialog.vue'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  removeFakeShellBridge()
})

const refused: ApiError = {
  errorCode: 'OR0001',
  errorMsg: 'rejected',
  errorAction: null,
  errorKey: 'OR0001.operationRejected',
  errorFields: [],
}

async function mountDialog({ confirmNewOrders = false } = {}) {
  setLocale('en')
  const bridge = installFakeShellBridge()
  bridge.answer('get_halvo_contract_catalog', () => ({ contracts: [] }))
  bridge.answer('append_order_audit_event', () => null)
  // Every connection's catalogue lists SHFE\ag\202606 alone.
  bridge.answer('get_contract_list', (args) => {
    const { products } = args as { products: string[] }
    return {
      contracts_by_product: Object.fromEntries(
        products.map((p) => [p, p === 'SHFE\\ag' ? [{ contract_date: '202606' }] : []]),
      ),
    }
  })
  // The broker refuses the order of the file's third row.
  bridge.answer('outright_order_ops', (args) => {
    const { orderRequest } = args as { orderRequest: { action: { payload: { lots: number } } } }
    if (orderRequest.action.payload.lots === 7) throw refused
    return 'success'
  })
  window.__APP_SETTINGS__ = Object.freeze({ confirmOrderAddActions: confirmNewOrders })
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    runtime_id: 'ozmira-halvo-vkm',
    adapter_instances: [
      { connection_id: 'vkm1', adapter_type: 'vkm' },
      { connection_id: 'ctp1', adapter_type: 'ctp' },
      { connection_id: 'ctp2', adapter_type: 'ctp' },
    ],
  } as unknown as RuntimeConfig
  const accounts = useTradingAccountStore(pinia)
  accounts.accounts = ['A1', 'C1', 'C2']
  accounts.accountsByConnection = {
    vkm1: { trader: ['A1'] },
    ctp1: { trader: ['C1'] },
    ctp2: { trader: ['C2'] },
  }
  // Two CTP connections: one connected, whose statement waits for its acknowledgement, one still
  // connecting.
  useBrokerConnectionStore(pinia).connections = [
    { connection_id: 'ctp1', adapter_kind: 'ctp', status: 'connected' },
    { connection_id: 'ctp2', adapter_kind: 'ctp', status: 'connecting' },
  ] as never
  bridge.answer('settlement_session', () => ({ readiness: 'action_required' }))
  wrapper = mount(OrderImportDialog, {
    props: { panel: { windowLabel: 'main', panelId: 'orders', dockviewKey: 'dashboard' } },
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await flushPromises()
  return bridge
}

function pick(text: string, name = 'orders.csv'): void {
  const input = document.querySelector<HTMLInputElement>('[data-test="order-import-file"]')!
  const picked = new DataTransfer()
  picked.items.add(new File([text], name, { type: 'text/csv' }))
  input.files = picked.files
  input.dispatchEvent(new Event('change', { bubbles: true }))
}

function statuses(): string[] {
  return [...document.querySelectorAll('[data-test="order-import-status"]')].map(
    (cell) => cell.textContent?.trim() ?? '',
  )
}

const audited = (bridge: ReturnType<typeof installFakeShellBridge>) =>
  bridge
    .sent('append_order_audit_event')
    .map((c) => (c.args as { event: Record<string, unknown> }).event)

describe('the order import dialog in Chromium', () => {
  it('names a refused send on its row and counts it in one notice, sending the others', async () => {
    const bridge = await mountDialog()
    pick(
      'trader_account,contract,order_side,order_type,lots,price1\n' +
        'A1,SHFE\\ag\\202606,buy,limit,2,4990\n' +
        'A1,SHFE\\ag\\202606,buy,limit,7,4991\n' +
        'A1,SHFE\\ag\\202606,buy,limit,0,4992\n' +
        'A1,SHFE\\ag\\202606,sell,limit,1,5010\n',
    )
    await expect.poll(statuses).toEqual(['Ready', 'Ready', 'Nothing left to send', 'Ready'])
    await expect
      .poll(() => audited(bridge).map((e) => [e.status, e.errorKey]))
      .toEqual([['rejected', 'OI0001.noRemainingQuantity']])

    document.querySelector<HTMLElement>('[data-test="order-import-send"]')!.click()
    await expect
      .poll(statuses)
      .toEqual([
        'Sent',
        'Not sent: The broker rejected the order operation.',
        'Nothing left to send',
        'Sent',
      ])
    // Each send quiet, in the rows' order; one notice for the batch.
    expect(
      bridge
        .sent('outright_order_ops')
        .map((c) => [
          (c.args as { orderRequest: { action: { payload: { lots: number } } } }).orderRequest
            .action.payload.lots,
        ]),
    ).toEqual([[2], [7], [1]])
    const notices = () =>
      [...document.querySelectorAll('.el-notification')].map((n) => n.textContent?.trim())
    await expect
      .poll(notices)
      .toEqual(
        expect.arrayContaining([expect.stringContaining('1 imported orders could not be sent.')]),
      )
    // The command's own notice is not shown beside it.
    expect(notices()).toHaveLength(1)
    expect(audited(bridge).map((e) => e.status)).toEqual([
      'rejected',
      'pending',
      'sent',
      'pending',
      'failed',
      'pending',
      'sent',
    ])
  })

  it("refuses a CTP account's rows until its connection is ready to trade", async () => {
    const bridge = await mountDialog()
    pick(
      'trader_account,contract,order_side,order_type,lots,price1,open_close\n' +
        'A1,SHFE\\ag\\202606,buy,limit,2,4990,\n' +
        'C1,SHFE\\ag\\202606,buy,limit,1,4990,open\n' +
        'C2,SHFE\\ag\\202606,buy,limit,1,4990,open\n',
    )
    // Each names the readiness alone, as the ticket shows it: the account is there, and no
    // notice lists it as one that is not.
    await expect
      .poll(statuses)
      .toEqual([
        'Ready',
        'Trading: settlement acknowledgement required',
        'Trading: loading account session',
      ])
    expect(document.querySelectorAll('[data-test="order-import-notice"]')).toHaveLength(0)
    // Only the connected one is asked, once for the file.
    expect(bridge.sent('settlement_session').map((c) => c.args)).toEqual([
      { connectionId: 'ctp1', decision: null },
    ])
    await expect
      .poll(() => audited(bridge).map((e) => [e.account, e.errorKey]))
      .toEqual([
        ['C1', 'OI0001.unavailableAccount'],
        ['C2', 'OI0001.unavailableAccount'],
      ])
  })

  it('says why a file is refused whole and records nothing', async () => {
    const bridge = await mountDialog()
    pick('trader_account,contract,order_side\nA1,SHFE\\ag\\202606,buy\n')
    const shown = () =>
      document.querySelector('[data-test="order-import-file-error"]')?.textContent?.trim()
    await expect.poll(shown).toBe('Order importThe file lacks required columns: order_type, lots.')
    pick('a,b\n1,2\n', 'orders.xlsx')
    await expect.poll(shown).toBe('Order importThis file type cannot be imported.')
    expect(statuses()).toEqual([])
    expect(
      document.querySelector<HTMLButtonElement>('[data-test="order-import-send"]')!.disabled,
    ).toBe(true)
    expect(bridge.sent('append_order_audit_event')).toEqual([])
  })

  it('records each refused row once for an import, however often its file is chosen', async () => {
    const bridge = await mountDialog()
    const file =
      'trader_account,contract,order_side,order_type,lots,price1\n' +
      'A1,SHFE\\ag\\202606,buy,limit,2,4990\n' +
      'A1,SHFE\\zz\\202606,buy,limit,1,4990\n' +
      'X9,SHFE\\ag\\202606,buy,limit,1,4990\n'
    const rejected = () =>
      audited(bridge)
        .filter((e) => e.status === 'rejected')
        .map((e) => e.errorKey)
    const shownName = () =>
      document.querySelector('[data-test="order-import-file-name"]')?.textContent?.trim()
    pick(file, 'monday.csv')
    const unknown = 'The contract is not available for trading'
    const unavailable = 'The account is not available, or more than one connection serves it'
    await expect.poll(statuses).toEqual(['Ready', unknown, unavailable])
    expect(shownName()).toBe('monday.csv')
    await expect
      .poll(rejected)
      .toEqual(['OI0001.unavailableInstrument', 'OI0001.unavailableAccount'])
    // The catalogue is asked once for each product the rows name on their connection.
    const asked = bridge.sent('get_contract_list').map((c) => c.args)
    expect(asked).toHaveLength(2)
    expect(asked).toEqual(
      expect.arrayContaining([
        { products: ['SHFE\\ag'], connectionId: 'vkm1' },
        { products: ['SHFE\\zz'], connectionId: 'vkm1' },
      ]),
    )

    // The same file again, and another one, before anything is sent: only the new refusal.
    pick(file, 'monday-again.csv')
    await expect.poll(shownName).toBe('monday-again.csv')
    await expect.poll(statuses).toEqual(['Ready', unknown, unavailable])
    pick(file.replace('X9', 'X8'))
    await expect.poll(() => rejected().length).toBe(3)
    expect(rejected()[2]).toBe('OI0001.unavailableAccount')

    // Sending ends the import: the file chosen again is another import, its refusals recorded.
    document.querySelector<HTMLElement>('[data-test="order-import-send"]')!.click()
    await expect.poll(statuses).toEqual(['Sent', unknown, unavailable])
    pick(file)
    await expect.poll(() => rejected().length).toBe(5)
  })

  it('names a value past the header, and counts only the rows it could not read', async () => {
    // New orders are confirmed: the confirmation counts the orders that pass the checks.
    const bridge = await mountDialog({ confirmNewOrders: true })
    pick(
      'trader_account,contract,order_side,order_type,lots,price1\n' +
        'A1,SHFE\\ag\\202606,buy,limit,2,4990,7\n' +
        'A1,SHFE\\ag\\202606,buy,limit,x,4990\n' +
        'A1,SHFE\\ag\\202606,buy,limit,2,\n',
    )
    await expect
      .poll(statuses)
      .toEqual([
        'Cannot be sent: the row holds a value past the header’s 6 columns (value 7): remove it or name its column',
        'Cannot be sent: check the value of lots',
        expect.stringMatching(/^Cannot be sent: /),
      ])
    const noticeTexts = () =>
      [...document.querySelectorAll('[data-test="order-import-notice"]')].map((n) =>
        n.textContent?.trim(),
      )
    const notices = noticeTexts()
    expect(notices).toEqual([
      '2 rows could not be read. Correct them and import the file again.',
      '1 row breaks a rule of the Order Entry ticket; the row says which. Correct it and import the file again.',
    ])

    // One row that could not be read is counted as one, two that break a rule as two.
    pick(
      'trader_account,contract,order_side,order_type,lots,price1\n' +
        'A1,SHFE\\ag\\202606,buy,limit,x,4990\n' +
        'A1,SHFE\\ag\\202606,buy,limit,2,\n' +
        'A1,SHFE\\ag\\202606,buy,limit,3,\n',
      'tuesday.csv',
    )
    await expect
      .poll(noticeTexts)
      .toEqual([
        '1 row could not be read. Correct it and import the file again.',
        '2 rows break a rule of the Order Entry ticket; each row says which. Correct them and import the file again.',
      ])

    // The confirmation names one order that passed the checks in the singular, two in the
    // plural; declined, nothing is sent.
    const header = 'trader_account,contract,order_side,order_type,lots,price1\n'
    const row = (lots: number) => `A1,SHFE\\ag\\202606,buy,limit,${lots},4990\n`
    const confirmation = () =>
      document.querySelector('.el-message-box__message')?.textContent?.trim() ?? null
    for (const [file, ready, text] of [
      [
        header + row(1) + row(0),
        ['Ready', 'Nothing left to send'],
        'Submit this new order?\nThe 1 order of the file that passed the checks is sent.',
      ],
      [
        header + row(1) + row(2),
        ['Ready', 'Ready'],
        'Submit 2 new orders?\nThe 2 orders of the file that passed the checks are sent, one after the other.',
      ],
    ] as const) {
      pick(file)
      await expect.poll(statuses).toEqual(ready)
      document.querySelector<HTMLElement>('[data-test="order-import-send"]')!.click()
      await expect.poll(confirmation).toBe(text)
      document
        .querySelector<HTMLElement>('.el-message-box__btns .el-button:not(.el-button--primary)')!
        .click()
      await expect.poll(confirmation).toBeNull()
    }
    expect(bridge.sent('outright_order_ops')).toEqual([])
  })

  it.each(['en', 'zh'] as const)(
    'keeps every header and account whole on one line (%s)',
    async (locale) => {
      await mountDialog()
      setLocale(locale)
      // Long texts in the other columns leave the headers and the accounts as little room as they can.
      const long = 'SHFE\\ag\\202606'.repeat(12)
      pick(
        'trader_account,contract,order_side,order_type,lots,price1\n' +
          `A1,${long},buy,limit,2,4990\n` +
          `A1,${long},buy,limit,2,4990,${'x'.repeat(40)}\n`,
      )
      await expect.poll(() => statuses().length).toBe(2)
      const lines = (cell: Element) => {
        const range = document.createRange()
        range.selectNodeContents(cell)
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size
      }
      const table = document.querySelector('[data-test="order-import-rows"]')!
      const cells = [
        ...table.querySelectorAll('th'),
        ...[...table.querySelectorAll('tbody tr')].map((row) => row.children[1]!),
      ]
      expect(cells.map((cell) => [cell.textContent?.trim(), lines(cell)])).toEqual(
        cells.map((cell) => [cell.textContent?.trim(), 1]),
      )
    },
  )
})
