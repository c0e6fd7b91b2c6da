// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import type { GridApi } from 'ag-grid-community'
import {
  TraderPositionEvents,
  TraderPositionService,
} from '@/application/services/trader_position_services'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import { i18n } from '@/i18n'
import type { TraderPositionSnapshot } from '@/shared/events.generated'
import type { TraderPositionEvent } from '@/workers/position-event-worker-protocol'
import PositionsPanel from './PositionsPanel.vue'
import type { PositionRow } from './positions-columns'
import { position } from './testing/position-fixtures'

describe('the positions panel', () => {
  let deliver: ((events: TraderPositionEvent[]) => void) | undefined
  let answer: ((snapshot: TraderPositionSnapshot) => void) | undefined
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(TraderPositionEvents, 'batches').mockImplementation(async (handler) => {
      deliver = handler
      return () => (deliver = undefined)
    })
    vi.spyOn(TraderPositionEvents, 'cleared').mockImplementation(() => () => {})
    vi.spyOn(TraderPositionService, 'loadSnapshot').mockImplementation(
      () => new Promise((resolve) => (answer = resolve)),
    )
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  function shown(api: GridApi<PositionRow>, colId: string): string[] {
    const values: string[] = []
    api.forEachNode((node) => {
      values.push(String(api.getCellValue({ rowNode: node, colKey: colId, useFormatter: true })))
    })
    return values
  }

  it('waits for the store, then shows its rows and follows its changes', async () => {
    const panel = mount(PositionsPanel, {
      props: { params: { api: { id: 'positions-table' }, params: {} } },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    await flushPromises()
    expect(panel.find('[data-test="positions-loading"]').exists()).toBe(true)
    answer!({
      positions: [
        position('A1'),
        position('B2', { exchange_name: 'STRATEGY', hedge_flag: 'hedge' }),
      ],
      lastSeq: 1,
    })
    await flushPromises()
    const api = await readyGridApi<PositionRow>(panel)
    expect(shown(api, 'net')).toEqual(['-2', '-2'])
    expect(shown(api, 'exchange')).toEqual(['CME', 'STRATEGY'])
    expect(shown(api, 'positionType')).toEqual(['--', 'Hedge'])
    expect(shown(api, 'lastPrice')).toEqual(['', ''])

    const transaction = vi.spyOn(api, 'applyTransactionAsync')
    deliver!([{ kind: 'upsert', seq: 2, position: position('A1', { buys: 9, un_pl: 1.5 }) }])
    await flushPromises()
    expect(transaction).toHaveBeenCalledTimes(1)
    expect(transaction.mock.calls[0]![0]).toMatchObject({
      update: [{ traderAccount: 'A1', net: 4 }],
    })
    panel.unmount()
  })
})
