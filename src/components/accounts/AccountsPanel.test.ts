// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import type { GridApi } from 'ag-grid-community'
import { TradingAccountService } from '@/application/services/trading_account_services'
import { i18n, setLocale } from '@/i18n'
import type { ShellBridge, ShellEvent } from '@/shell'
import type { AccountRow, AccountSummarySnapshot } from '@/shared/events.generated'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import {
  TRADE_ACCOUNTS_TOPIC,
  useAccountSummaryStore,
} from '@/state/connection/account-summary-store'
import AccountsPanel from './AccountsPanel.vue'
import type { AccountGridRow } from './account-columns'

function row(account: string, balance: number | null, currency: string | null = 'USD'): AccountRow {
  return {
    adapter_type: 'cqg',
    connection_id: 'c1',
    connection_name: 'Desk',
    account: {
      account_id: account,
      currency,
      values: { balance } as AccountRow['account']['values'],
      status: 'ready',
      received_at_ms: null,
      removed: false,
    },
  }
}

function fakeTopic() {
  const listeners = new Set<(event: ShellEvent) => void>()
  window.__OZMIRA_SHELL__ = {
    metadata: { currentWindow: { label: 'main' } },
    invoke: vi.fn(() => Promise.reject('Command not found')),
    listen: (name: string, handler: (event: ShellEvent) => void) => {
      if (name === TRADE_ACCOUNTS_TOPIC) listeners.add(handler)
      return () => listeners.delete(handler)
    },
  } as unknown as ShellBridge
  return {
    push(snapshot: AccountSummarySnapshot) {
      for (const handler of [...listeners])
        handler({
          event: TRADE_ACCOUNTS_TOPIC,
          payload: { kind: 'account-summary-update', snapshot },
        })
    },
    listening: () => listeners.size,
  }
}

async function mountPanel() {
  const panel = mount(AccountsPanel, {
    props: { params: { api: { id: 'accounts-1' }, params: {} } },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  const api = await readyGridApi<AccountGridRow>(panel)
  return { panel, api }
}

function shown(api: GridApi<AccountGridRow>, colId: string): string[] {
  const values: string[] = []
  api.forEachNodeAfterFilterAndSort((node) => {
    values.push(api.getCellValue({ rowNode: node, colKey: colId, useFormatter: true }) as string)
  })
  return values
}

describe('the accounts panel', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
    setLocale('en')
  })

  it('shows the summary and follows its updates, the status pinned right', async () => {
    const topic = fakeTopic()
    vi.spyOn(TradingAccountService, 'accountSummary').mockResolvedValue({
      revision: 1,
      rows: [row('A1', 1234567.125), row('B2', null, null)],
    })
    const { panel, api } = await mountPanel()
    expect(shown(api, 'account')).toEqual(['A1', 'B2'])
    expect(shown(api, 'balance')).toEqual(['1,234,567.125', '—'])
    expect(shown(api, 'currency')).toEqual(['USD', '—'])
    expect(shown(api, 'status')).toEqual(['Connected / data received', 'Connected / data received'])
    expect(api.getColumn('status')?.getPinned()).toBe('right')

    topic.push({ revision: 2, rows: [row('A1', 0)] })
    await flushPromises()
    expect(shown(api, 'balance')).toEqual(['0'])

    panel.unmount()
    expect(topic.listening()).toBe(0)
    expect(useAccountSummaryStore().snapshot.rows).toEqual([])
  })

  it('shows the failure with a retry that reads again', async () => {
    fakeTopic()
    const read = vi
      .spyOn(TradingAccountService, 'accountSummary')
      .mockRejectedValueOnce(new Error('refused'))
      .mockResolvedValueOnce({ revision: 3, rows: [row('A1', 5)] })
    const { panel, api } = await mountPanel()
    expect(panel.find('[data-test="accounts-panel-error"]').text()).toContain(
      'Unable to load account data',
    )
    await panel.find('[data-test="accounts-panel-retry"]').trigger('click')
    await flushPromises()
    expect(read).toHaveBeenCalledTimes(2)
    expect(panel.find('[data-test="accounts-panel-error"]').exists()).toBe(false)
    expect(shown(api, 'account')).toEqual(['A1'])
    panel.unmount()
  })
})
