// The fills panel in a real Chromium page with the real order-and-fill web worker: the snapshot's
// fills become rows, latest first; a pushed fill and a pushed normalization of another row, handed
// on in the same frame, both reach the grid (the normalization patching its row in place); a
// repeat of a shown fill changes nothing; the retirement of a connection's records refills the
// grid from the new snapshot. Monitoring marks the rows of a contract with an active alert.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { TradeFill, TradeFillSnapshot, TradeFillWithSeq } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useTradeFillStore } from '@/state/trades/trade-fill-store'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import { MONITORING_TOPIC } from '@/state/monitoring/monitorStore'
import {
  alert,
  comparisonRule,
  row,
  snapshot,
  valueRule,
} from '@/components/monitoring/testing/monitor-fixtures'
import TradeFillsPanel from './TradeFillsPanel.vue'

let wrapper: VueWrapper | undefined
let host: HTMLElement | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  host?.remove()
  host = undefined
  orderFillEventWorkerClient().stop()
  removeFakeShellBridge()
})

const entry = (seq: number, fillId: string, price: number, time: string): TradeFillWithSeq => ({
  seq,
  fill: {
    connection_id: 'c1',
    trader_account: 'A1',
    contract_id: 'SHFE\\ag\\202501',
    exchange_name: 'SHFE',
    fill_id: fillId,
    qty: 1,
    price,
    timestamp: time,
  } as TradeFill,
})

// The rows the grid shows, top to bottom, as "fill id=price" (the two columns scrolled into view).
function shownRows(): string[] {
  const panel = document.querySelector('[data-test="trade-fills-panel"]')!
  const rows = [...panel.querySelectorAll('.ag-row[row-index]')].sort(
    (a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')),
  )
  return rows.map((row) => {
    const text = (col: string) =>
      row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent?.trim() ?? '?'
    return `${text('fillId')}=${text('price')}`
  })
}

async function mountPanel(first: TradeFillSnapshot) {
  setLocale('en')
  const bridge = installFakeShellBridge()
  let snapshot = first
  bridge.answer('trade_fill_snapshot', () => snapshot)
  window.__APP_SETTINGS__ = Object.freeze({ hideStrategyContractPrefix: false })
  bridge.answer('get_current_window_panel_state', () => ({}))
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  host = document.createElement('div')
  // Wide enough for every column up to the fill id, so no column is left undrawn.
  host.style.height = '500px'
  host.style.width = '4000px'
  document.body.append(host)
  const api = {
    id: 'trade-fills-table',
    isVisible: true,
    onDidVisibilityChange: () => ({ dispose() {} }),
  }
  wrapper = mount(TradeFillsPanel, {
    props: { params: { api, params: {} } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  await flushPromises()
  return {
    bridge,
    pinia,
    setSnapshot: (next: TradeFillSnapshot) => (snapshot = next),
  }
}

describe('the fills panel in Chromium', () => {
  it('fills from the snapshot, follows pushes by transaction and refills after a retirement', async () => {
    const { bridge, pinia, setSnapshot } = await mountPanel({
      lastSeq: 2,
      fills: [
        entry(1, 'F1', 6.5, '2025-01-01T09:00:00Z'),
        entry(2, 'F2', 6.6, '2025-01-01T09:01:00Z'),
      ],
      normalizationUpdates: [],
    })
    await expect.poll(shownRows).toEqual(['F2=6.6', 'F1=6.5'])

    const push = (kind: string, fill: TradeFillWithSeq) =>
      bridge.emit('trade:trades:fills', { kind, fill })
    push('trade-fill-update', entry(3, 'F3', 6.7, '2025-01-01T09:02:00Z'))
    push('trade-fill-normalization-update', entry(4, 'F1', 6.45, '2025-01-01T09:00:00Z'))
    push('trade-fill-update', entry(5, 'F2', 9.9, '2025-01-01T09:01:00Z'))
    await expect.poll(shownRows).toEqual(['F3=6.7', 'F2=6.6', 'F1=6.45'])
    expect(useTradeFillStore(pinia).snapshotFills).toHaveLength(3)

    setSnapshot({
      lastSeq: 6,
      fills: [entry(3, 'F3', 6.7, '2025-01-01T09:02:00Z')],
      normalizationUpdates: [],
      retiredConnectionSequences: { c2: 5 },
    })
    bridge.emit('adapter-trade-records-cleared', 'c2')
    await expect.poll(shownRows).toEqual(['F3=6.7'])
    expect(bridge.sent('trade_fill_snapshot').length).toBeGreaterThanOrEqual(2)
  })

  it('groups by a column under rows of its own, a click on a group row folding it', async () => {
    const cme = (seq: number, id: string) => ({
      ...entry(seq, id, 1, `2025-01-01T09:0${seq}:00Z`),
      fill: {
        ...entry(seq, id, 1, '').fill,
        exchange_name: 'CME',
        timestamp: `2025-01-01T09:0${seq}:00Z`,
      },
    })
    await mountPanel({
      lastSeq: 3,
      fills: [entry(1, 'F1', 6.5, '2025-01-01T09:01:00Z'), cme(2, 'F2'), cme(3, 'F3')],
      normalizationUpdates: [],
    })
    await expect.poll(shownRows).toEqual(['F3=1', 'F2=1', 'F1=6.5'])
    document
      .querySelector<HTMLElement>('[data-test="trade-fills-group-choice"] .el-select__wrapper')!
      .click()
    const exchangeChoice = () =>
      [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find(
        (item) => item.textContent?.trim() === 'Exchange',
      )
    await expect.poll(exchangeChoice).toBeDefined()
    exchangeChoice()!.click()
    const groupCells = () =>
      [...document.querySelectorAll('.ag-row[row-index]')]
        .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
        .map((row) => {
          const group = row.querySelector('.ag-cell[col-id="group"]')?.textContent?.trim()
          return group || row.querySelector('.ag-cell[col-id="fillId"]')?.textContent?.trim()
        })
    await expect.poll(groupCells).toEqual(['▾ CME (2)', 'F3', 'F2', '▾ SHFE (1)', 'F1'])
    document.querySelector<HTMLElement>('.ag-row[row-index="0"] .ag-cell[col-id="group"]')!.click()
    await expect.poll(groupCells).toEqual(['▸ CME (2)', '▾ SHFE (1)', 'F1'])
    expect(document.querySelector('[data-test="trade-fills-group-exchange"]')).not.toBeNull()
  })

  it('recaps the selected fills by the first template and copies the table as text', async () => {
    const fill = (seq: number, qty: number, price: number) => ({
      ...entry(seq, `F${seq}`, price, `2025-01-01T09:0${seq}:00Z`),
      fill: {
        ...entry(seq, `F${seq}`, price, `2025-01-01T09:0${seq}:00Z`).fill,
        qty,
        side: 'buy' as const,
        commission: 0.5,
      },
    })
    await mountPanel({
      lastSeq: 3,
      fills: [fill(1, 2, 100), fill(2, 3, 110), fill(3, 1, 90)],
      normalizationUpdates: [],
    })
    await expect.poll(shownRows).toEqual(['F3=90', 'F2=110', 'F1=100'])
    const copied: string[] = []
    Object.defineProperty(window.navigator, 'clipboard', {
      value: { writeText: async (text: string) => void copied.push(text) },
      configurable: true,
    })
    const recapButton = () =>
      document.querySelector<HTMLButtonElement>('[data-test="trade-fills-recap"]')!
    expect(recapButton().disabled).toBe(true)
    // Select F2 and F1 (a click selects without modifier keys; the check box adds).
    const checkbox = (index: number) =>
      document.querySelector<HTMLInputElement>(
        `.ag-row[row-index="${index}"] .ag-selection-checkbox input`,
      )!
    checkbox(1).click()
    checkbox(2).click()
    await expect.poll(() => recapButton().disabled).toBe(false)
    recapButton().click()
    await expect
      .poll(() => document.querySelector('[data-test="recap-summary"]')?.textContent?.trim())
      .toBe('2 selected rows')
    const copyButton = () => document.querySelector<HTMLButtonElement>('[data-test="recap-copy"]')!
    copyButton().click()
    await expect.poll(() => copied).toHaveLength(1)
    expect(copied[0]).toBe(
      'Account\tContract\tSide\tQty\tPrice\tCommission\nA1\tSHFE\\ag\\202501\tbuy\t5\t106\t1',
    )
    // Closed as it was opened: left open, its overlay and its hold on the page's scrolling would
    // stay over the next test's page.
    document.querySelector<HTMLButtonElement>('[data-test="recap-cancel"]')!.click()
    await expect
      .poll(() => ({
        overlay: document.querySelector('.el-overlay') !== null,
        scrollLocked: document.body.classList.contains('el-popup-parent--hidden'),
      }))
      .toEqual({ overlay: false, scrollLocked: false })
  })
})

describe('monitor marks on the fills grid', () => {
  it('flashes the rows of an active contract, marks its enabled rule types and offers a reset', async () => {
    const ag = 'SHFE\\ag\\202501'
    const au = 'SHFE\\au\\202502'
    const auFill = { ...entry(2, 'F2', 500, '2025-01-01T09:01:00Z') }
    auFill.fill = { ...auFill.fill, contract_id: au }
    const { bridge } = await mountPanel({
      lastSeq: 2,
      fills: [entry(1, 'F1', 6.5, '2025-01-01T09:00:00Z'), auFill],
      normalizationUpdates: [],
    })
    const first = valueRule('v1', ag)
    const paused = { ...comparisonRule('c1', ag, au), enabled: false }
    const onAu = valueRule('v3', au)
    const rows = [row(first), row(valueRule('v2', ag)), row(paused, 'disabled'), row(onAu)]
    bridge.emit(MONITORING_TOPIC, {
      kind: 'monitor-updated',
      snapshot: snapshot(1, { rows, activeAlerts: [alert(first)] }),
    })
    // The answer to the first fetch, older than the event: the event's snapshot stays.
    bridge.pending('monitor_snapshot')[0]?.resolve(snapshot(0))
    const rowOf = (fillId: string) =>
      [...document.querySelectorAll('[data-test="trade-fills-panel"] .ag-row[row-index]')].find(
        (r) => r.querySelector('[col-id="fillId"]')?.textContent?.trim() === fillId,
      )
    await expect.poll(() => rowOf('F1')?.classList.contains('monitor-alert-row')).toBe(true)
    expect(rowOf('F2')?.classList.contains('monitor-alert-row')).toBe(false)
    const marksOf = (fillId: string) =>
      [...(rowOf(fillId)?.querySelectorAll('[data-test^="monitor-mark-"]') ?? [])].map((b) =>
        b.getAttribute('aria-label'),
      )
    expect(marksOf('F1')).toEqual(['Value monitors: 2 enabled · Condition met'])
    // The cell still reads as the contract.
    expect(
      rowOf('F1')?.querySelector('[col-id="contract"] .monitor-contract-cell-text')?.textContent,
    ).toBe(ag)
    expect(marksOf('F2')).toEqual(['Value monitors: 1 enabled'])

    const menuOf = async (fillId: string) => {
      rowOf(fillId)!
        .querySelector('[col-id="fillId"]')!
        .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }))
      await expect.poll(() => document.querySelector('[data-test="grid-row-menu"]')).not.toBeNull()
      // The panel's own entries: the grid's copy and export items follow them.
      const base = [
        'resetFilters',
        'resetColumns',
        'copy',
        'copyWithHeaders',
        'export',
        'csvExport',
        'excelExport',
      ]
      return [...document.querySelectorAll('[data-test^="grid-row-action-"]')]
        .filter(
          (e) => !base.includes(e.getAttribute('data-test')!.slice('grid-row-action-'.length)),
        )
        .map((e) => e.textContent?.trim())
    }
    expect(await menuOf('F1')).toEqual(['Edit price monitors', 'Reset alert'])
    document
      .querySelector<HTMLElement>('[data-test="grid-row-action-monitor-reset-alert"]')!
      .click()
    await flushPromises()
    expect(bridge.pending('mutate_monitor')[0]?.args).toEqual({
      expectedRevision: 1,
      mutation: { kind: 'stop_alerts', contract_id: ag },
    })
    // The reset moved the alert off ag; another contract's alert stays active.
    bridge.pending('mutate_monitor')[0]!.resolve(snapshot(2, { rows, activeAlerts: [alert(onAu)] }))
    await expect.poll(() => rowOf('F2')?.classList.contains('monitor-alert-row')).toBe(true)
    expect(rowOf('F1')?.classList.contains('monitor-alert-row')).toBe(false)
  })
})
