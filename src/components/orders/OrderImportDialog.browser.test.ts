// The order import dialog in a real Chromium page over the fake shell bridge, for what the
// program's page test cannot make happen: a send the back end refuses is named on its row and
// counted in one notice, the others still sent; a file refused whole says why and records nothing;
// a CTP account waits for its connection's settlement readiness as on the ticket.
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

async function mountDialog() {
  setLocale('en')
  const bridge = installFakeShellBridge()
  bridge.answer('get_halvo_contract_catalog', () => ({ contracts: [] }))
  bridge.answer('append_order_audit_event', () => null)
  // The broker refuses the order of the file's third row.
  bridge.answer('outright_order_ops', (args) => {
    const { orderRequest } = args as { orderRequest: { action: { payload: { lots: number } } } }
    if (orderRequest.action.payload.lots === 7) throw refused
    return 'success'
  })
  window.__APP_SETTINGS__ = Object.freeze({ confirmOrderAddActions: false })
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
    const unavailable = 'The account is not available, or more than one connection serves it'
    await expect
      .poll(statuses)
      .toEqual([
        'Ready',
        `${unavailable}: Trading: settlement acknowledgement required`,
        `${unavailable}: Trading: loading account session`,
      ])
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
})
