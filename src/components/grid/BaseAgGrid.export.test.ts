// @vitest-environment jsdom
// A grid's context menu and its export over a scripted command layer: the entries inside the
// desktop program and outside it, in their order, the resets of the filters and the columns, a
// save pending in one grid disabling Export in another, the bytes and formats sent, the notices,
// and the workbook's cells beside the grid's CSV cells.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import type { ColDef, GridApi } from 'ag-grid-community'
import { i18n, setLocale } from '@/i18n'
import {
  bodyBytes,
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import {
  gridExportFileName,
  gridWorkbookCells,
  type GridExportOptions,
} from '@/application/services/file_services/grid-export'
import { readCsvRecords, unguardCsvField } from '@/application/services/file_services/csv-text'
import { parseCsvCells, workbookParts } from '@/application/services/file_services/xlsx-workbook'
import type { Order, TradeFill, TraderAccountPosition } from '@/shared/events.generated'
import { buildOrderColumnDefs, toOrderRow } from '@/components/orders/order-columns'
import { buildTradeFillColumnDefs } from '@/components/trades/trade-fill-columns'
import { toTradeFillRow } from '@/components/trades/trade-fill-rows'
import { buildPositionColumnDefs, toPositionRow } from '@/components/positions/positions-columns'
import {
  acrossColumns,
  acrossRows,
  standingColumns,
  standingRows,
  type LadderColumnsContext,
} from '@/components/market-depth/ladder-grid'
import type { LadderRow } from '@/components/market-depth/ladder-levels'
import BaseAgGrid from './BaseAgGrid.vue'
import { registerGridUiListeners } from './grid-ui-state'
import { readyGridApi } from './testing/grid-ready'

interface Row {
  id: string
  account: string
  balance: number
}

const rows: Row[] = [
  { id: 'a', account: 'A, "one"', balance: 1250.5 },
  { id: 'b', account: '007', balance: -3 },
]
const columns: ColDef<Row>[] = [
  { field: 'account', headerName: 'Account' },
  { field: 'balance', headerName: 'Balance' },
]

describe('a grid context menu and its export', () => {
  let bridge: FakeShellBridge | undefined
  const wrappers: VueWrapper[] = []

  async function grid(props: Record<string, unknown> = {}) {
    const wrapper = mount(BaseAgGrid, {
      props: {
        rowData: rows,
        columnDefs: columns as unknown as ColDef<{ id: string }>[],
        height: '300px',
        ...props,
      },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    wrappers.push(wrapper)
    const api = (await readyGridApi<Row>(wrapper)) as GridApi<Row>
    return { wrapper, api }
  }

  // Opens the row menu as a right click on the first row's first cell does.
  async function openMenu(wrapper: VueWrapper, api: GridApi<Row>) {
    const node = api.getRowNode('a')!
    const column = api.getAllDisplayedColumns()[0]!
    const event = new MouseEvent('contextmenu', { clientX: 10, clientY: 10, cancelable: true })
    const agGrid = wrapper.findComponent({ name: 'AgGridVue' })
    agGrid.vm.$emit('cell-context-menu', {
      data: node.data,
      node,
      column,
      event,
      api,
    })
    await flushPromises()
  }
  const entry = (wrapper: VueWrapper, key: string) =>
    wrapper.find(`[data-test="grid-row-action-${key}"]`)

  beforeEach(() => {
    setLocale('en')
    setActivePinia(createPinia())
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })

  afterEach(() => {
    for (const wrapper of wrappers.splice(0)) wrapper.unmount()
    ElNotification.closeAll()
    removeFakeShellBridge()
    bridge = undefined
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it.each<[string, GridExportOptions, string[], boolean]>([
    ['both formats', {}, ['csvExport', 'excelExport'], false],
    ['CSV off', { suppressCsvExport: true }, ['excelExport'], false],
    ['both off', { suppressCsvExport: true, suppressExcelExport: true }, [], true],
  ])('offers Export with %s', async (_name, exportOptions, offered, disabled) => {
    bridge = installFakeShellBridge()
    const { wrapper, api } = await grid({ exportOptions })
    await openMenu(wrapper, api)
    const keys = wrapper
      .findAll('[data-test="grid-row-menu"] > li')
      .map((li) => li.attributes('data-test') ?? li.attributes('role'))
    expect(keys).toEqual([
      'grid-row-action-resetFilters',
      'grid-row-action-resetColumns',
      'grid-row-action-copy',
      'grid-row-action-copyWithHeaders',
      'separator',
      'grid-row-action-export',
    ])
    expect(entry(wrapper, 'export').attributes('aria-disabled')).toBe(disabled ? 'true' : undefined)
    for (const key of ['csvExport', 'excelExport'])
      expect(entry(wrapper, key).exists()).toBe(offered.includes(key))
  })

  it("puts the panel's row actions first and the grid's import last", async () => {
    bridge = installFakeShellBridge()
    const run = vi.fn()
    const { wrapper, api } = await grid({
      getRowActions: (row: Row) => [{ key: 'mark', label: `Mark ${row.account}`, run }],
      importAction: { key: 'import', label: 'Import', run },
    })
    await openMenu(wrapper, api)
    const keys = wrapper
      .findAll('[data-test="grid-row-menu"] > li')
      .map((li) => li.attributes('data-test') ?? li.attributes('role'))
    expect(keys).toEqual([
      'grid-row-action-mark',
      'grid-row-action-resetFilters',
      'grid-row-action-resetColumns',
      'grid-row-action-copy',
      'grid-row-action-copyWithHeaders',
      'separator',
      'grid-row-action-export',
      'grid-row-action-import',
    ])
    await entry(wrapper, 'import').trigger('click')
    await flushPromises()
    expect(run).toHaveBeenCalledOnce()
  })

  it('resets the filters and the columns to what the panel defines, as a change of the view', async () => {
    const { wrapper, api } = await grid({
      columnDefs: [
        { field: 'account', headerName: 'Account', width: 150 },
        { field: 'balance', headerName: 'Balance', width: 120, sort: 'asc' },
      ],
    })
    const defined = api.getColumnState()
    const changes = vi.fn()
    registerGridUiListeners(api, changes)

    // No filter: nothing to reset.
    await openMenu(wrapper, api)
    expect(entry(wrapper, 'resetFilters').attributes('aria-disabled')).toBe('true')
    await entry(wrapper, 'resetFilters').trigger('click')
    expect(changes).not.toHaveBeenCalled()

    await api.setColumnFilterModel('account', { filterType: 'text', type: 'equals', filter: '007' })
    api.onFilterChanged()
    expect(api.getDisplayedRowCount()).toBe(1)
    await openMenu(wrapper, api)
    expect(entry(wrapper, 'resetFilters').attributes('aria-disabled')).toBeUndefined()
    await entry(wrapper, 'resetFilters').trigger('click')
    await flushPromises()
    expect(api.isAnyFilterPresent()).toBe(false)
    expect(api.getDisplayedRowCount()).toBe(2)
    expect(changes).toHaveBeenCalled()

    // Moved, hidden, widened and sorted otherwise: back as defined.
    api.applyColumnState({
      state: [
        { colId: 'balance', width: 300, sort: 'desc' },
        { colId: 'account', hide: true, pinned: 'left' },
      ],
      applyOrder: true,
    })
    expect(api.getColumnState()).not.toEqual(defined)
    changes.mockClear()
    await openMenu(wrapper, api)
    await entry(wrapper, 'resetColumns').trigger('click')
    await flushPromises()
    expect(api.getColumnState()).toEqual(defined)
    expect(changes).toHaveBeenCalled()
  })

  it("offers the grid's own download outside the desktop program", async () => {
    const { wrapper, api } = await grid()
    const download = vi.spyOn(api, 'exportDataAsCsv').mockImplementation(() => {})
    await openMenu(wrapper, api)
    expect(entry(wrapper, 'csvExport').exists()).toBe(false)
    await entry(wrapper, 'export').trigger('click')
    await flushPromises()
    expect(download).toHaveBeenCalledOnce()
  })

  it('saves CSV with a byte order mark as raw, Excel as xlsx, one save of the window at a time', async () => {
    bridge = installFakeShellBridge()
    const first = await grid()
    const second = await grid()
    await openMenu(first.wrapper, first.api)
    await entry(first.wrapper, 'csvExport').trigger('click')
    await vi.waitFor(() => expect(bridge!.pending('save_file')).toHaveLength(1))
    const csvCall = bridge.pending('save_file')[0]!
    const bytes = await bodyBytes(csvCall.args)
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    expect(new TextDecoder().decode(bytes.slice(3))).toBe(first.api.getDataAsCsv())
    expect(csvCall.options?.headers).toEqual({
      'x-file-name': 'export.csv',
      'x-file-format': 'raw',
    })

    // While that dialog is open, the other grid of the window offers no export.
    await openMenu(second.wrapper, second.api)
    expect(entry(second.wrapper, 'export').attributes('aria-disabled')).toBe('true')

    csvCall.resolve('/home/u/export.csv')
    await flushPromises()
    const notice = document.querySelector('.el-notification')
    expect(notice?.textContent).toContain('Export complete')
    expect(notice?.textContent).toContain('The file was exported to: /home/u/export.csv')

    await openMenu(second.wrapper, second.api)
    await entry(second.wrapper, 'excelExport').trigger('click')
    await vi.waitFor(() => expect(bridge!.pending('save_file')).toHaveLength(1))
    const excelCall = bridge.pending('save_file')[0]!
    expect(excelCall.options?.headers).toEqual({
      'x-file-name': 'export.xlsx',
      'x-file-format': 'xlsx',
    })
    // A cancelled dialog: nothing shown, the window free to save again.
    const shown = document.querySelectorAll('.el-notification').length
    excelCall.resolve(null)
    await flushPromises()
    expect(document.querySelectorAll('.el-notification')).toHaveLength(shown)
    await openMenu(first.wrapper, first.api)
    expect(entry(first.wrapper, 'export').attributes('aria-disabled')).toBeUndefined()
  })

  it.each([
    [
      'FL0001',
      {
        errorCode: 'FL0001',
        errorMsg: 'x',
        errorKey: 'FL0001',
        errorAction: 'RETRY',
        errorFields: [],
      },
      'File save failed',
    ],
    [
      'FL0002',
      {
        errorCode: 'FL0002',
        errorMsg: 'x',
        errorKey: 'FL0002',
        errorAction: 'CHECK_EXPORT_LOCATION',
        errorFields: [],
      },
      'Saving could not be confirmed',
    ],
    ['another failure', 'Command save_file not found', 'Export failed'],
    [
      "the shell's refusal of a file too large to send, with its reason",
      'the file of 1,073,741,825 bytes is too large to send: a window sends at most 1,073,741,824 bytes at once',
      'The file could not be exported. No file was saved. (the file of 1,073,741,825 bytes is too large to send: a window sends at most 1,073,741,824 bytes at once)',
    ],
  ])('tells %s', async (_name, refusal, shown) => {
    bridge = installFakeShellBridge()
    bridge.answer('save_file', () => {
      throw refusal
    })
    const { wrapper, api } = await grid()
    await openMenu(wrapper, api)
    await entry(wrapper, 'csvExport').trigger('click')
    await vi.waitFor(() =>
      expect(document.querySelector('.el-notification')?.textContent).toContain(shown),
    )
  })

  it.each([
    ['none', undefined, 'export.csv'],
    ['a text without a dot', 'accounts', 'accounts.csv'],
    ['a text with one', 'accounts.txt', 'accounts.txt'],
    ['a function', () => 'by-function', 'by-function.csv'],
  ])('names the file from %s', async (_name, fileName, expected) => {
    const { api } = await grid({ gridOptions: { defaultCsvExportParams: { fileName } } })
    expect(gridExportFileName(api, 'csv')).toBe(expected)
  })

  // Texts a number-shaped or a hostile cell may hold, beside numbers in the columns of numbers
  // (one inferred from its data, one declared, shown with thousands separators).
  interface Held {
    id: string
    ref: string
    code: string
    remark: string
    qty: number
    price: number
  }
  const held: Held[] = [
    { id: 'h1', ref: '1234567890123456789', code: '007', remark: 'a\rb', qty: 12, price: 1250.5 },
    {
      id: 'h2',
      ref: '42',
      code: '1e3',
      remark: 'bad \u0001\u001f\uFFFE\uFFFF\uD800 _x0041_ <&>',
      qty: -3,
      price: 1234567.125,
    },
  ]
  const heldColumns: ColDef<Held>[] = [
    { field: 'ref', headerName: 'Ref' },
    { field: 'code', headerName: 'Code' },
    { field: 'remark', headerName: 'Remark' },
    { field: 'qty', headerName: 'Qty' },
    {
      colId: 'price',
      headerName: 'Price',
      type: 'numericColumn',
      valueGetter: (p) => p.data?.price,
      valueFormatter: (p) => (p.value as number).toLocaleString('en-US'),
    },
  ]

  // A shared string as a spreadsheet reads it back: the format's "_xHHHH_" escapes undone.
  const readBack = (text: string) =>
    text.replace(/_x([0-9A-F]{4})_/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))

  // A sheet's column name: A to Z, then AA, AB and on.
  const sheetColumn = (index: number): string =>
    (index >= 26 ? sheetColumn(Math.floor(index / 26) - 1) : '') +
    String.fromCharCode(65 + (index % 26))

  // The grid's workbook as a spreadsheet shows it: each cell by its reference, a text or a number.
  function workbookOf<TData>(api: GridApi<TData>): Record<string, string | number> {
    const { cells, numbers } = gridWorkbookCells(api)
    const parts = workbookParts(cells, numbers)
    // Every part is XML a reader accepts.
    for (const [name, xml] of parts) {
      const parsed = new DOMParser().parseFromString(xml, 'application/xml')
      expect(parsed.getElementsByTagName('parsererror'), name).toHaveLength(0)
    }
    const sheet = new DOMParser().parseFromString(
      parts.get('xl/worksheets/sheet1.xml')!,
      'application/xml',
    )
    const shared = [
      ...new DOMParser()
        .parseFromString(parts.get('xl/sharedStrings.xml')!, 'application/xml')
        .getElementsByTagName('t'),
    ].map((t) => readBack(t.textContent ?? ''))
    const shown = [...sheet.getElementsByTagName('c')].map((c) => {
      const value = c.getElementsByTagName('v')[0]!.textContent!
      return [c.getAttribute('r')!, c.getAttribute('t') === 's' ? shared[Number(value)]! : +value]
    })
    return Object.fromEntries(shown) as Record<string, string | number>
  }

  it('keeps every text of the export in the workbook, and numbers only where the grid holds numbers', async () => {
    const { api } = await grid({
      rowData: held,
      columnDefs: heldColumns as unknown as ColDef<{ id: string }>[],
    })
    const { cells } = gridWorkbookCells(api)
    expect(cells).toEqual([
      ['Ref', 'Code', 'Remark', 'Qty', 'Price'],
      ['1234567890123456789', '007', 'a\rb', '12', '1,250.5'],
      ['42', '1e3', held[1]!.remark, '-3', '1,234,567.125'],
    ])
    expect(workbookOf(api)).toEqual({
      A1: 'Ref',
      B1: 'Code',
      C1: 'Remark',
      D1: 'Qty',
      E1: 'Price',
      A2: '1234567890123456789',
      B2: '007',
      C2: 'a\rb',
      D2: 12,
      E2: 1250.5,
      A3: '42',
      B3: '1e3',
      C3: held[1]!.remark,
      D3: -3,
      E3: 1234567.125,
    })
  })

  // The trading grids' columns as a trader's export holds them: quantities, prices and amounts as
  // numbers; ids, codes, dates and texts as the texts they are, however much they look like numbers.
  const t = (key: string) => i18n.global.t(key)
  const order = {
    contract_id: 'SHFE\\ag\\202606',
    status: 'working',
    side: 'buy',
    qty: 3,
    amount_filled: 1,
    remaining_qty: 2,
    price1: '6.930',
    average_price: 6.9,
    order_type: 'limit',
    time_in_force: 'day',
    trader_account: '0012345',
    connection_id: '77',
    last_updated_time: '20261229',
    client_order_id: '0001',
    order_id: '1234567890123456789',
  } as Order
  const fill = {
    connection_id: '7',
    timestamp: '20261229',
    contract_id: 'SHFE\\ag\\202606',
    exchange_name: 'SHFE',
    product_name: 'ag',
    contract_date: '202606',
    side: 'buy',
    qty: 2,
    price: 4500.5,
    trader_account: '0012',
    user_id: '42',
    api_id: '9',
    order_id: '1234567890123456789',
    client_order_id: '007',
    original_order_id: '5',
    fill_id: '0042',
    broker_fill_id: '88',
    broker_order_id: '99',
    broker_contract_symbol: '2606',
    c_strategy: '1',
    commission: 1.25,
    trade_date: '20261229',
    currency: '156',
    c_book: '2',
    order_reference: '000123',
    original_user_id: '3',
  } as TradeFill
  const position = {
    connection_id: '12',
    trader_account: '0012',
    exchange_name: 'SHFE',
    contract_name: 'ag',
    contract_date: '202606',
    hedge_flag: 'speculate',
    buys: 3,
    sells: 1,
    buy_avg_price: 4500,
    sell_avg_price: 4510,
    last_price: '4520',
    un_pl: 12.5,
    closed_pl: -3,
    position_profit: 7,
    settle_unpl: 1,
    commission: 0.5,
    used_margin: 900,
    defer_fee: 0,
    buy_unpl_ratio: 0.25,
    sell_unpl_ratio: -0.1,
  } as TraderAccountPosition
  const unpriced = {
    ...position,
    contract_date: '202607',
    buy_avg_price: null,
    sell_avg_price: null,
    last_price: null,
    un_pl: null,
    closed_pl: null,
    position_profit: null,
    settle_unpl: null,
    commission: null,
    used_margin: null,
    defer_fee: null,
    buy_unpl_ratio: null,
    sell_unpl_ratio: null,
  }
  const ladder: LadderRow[] = [
    {
      index: 1,
      price: 4501,
      bid: null,
      ask: 4,
      buys: [],
      sells: [{ order, side: 'sell', price: 4501 }],
    },
    {
      index: 0,
      price: 4500,
      bid: 5,
      ask: null,
      buys: [{ order, side: 'buy', price: 4500 }],
      sells: [],
    },
  ]
  const marks = { lastIndex: 0, bestBidIndex: 0, bestAskIndex: 1 }
  const ladderContext: LadderColumnsContext = {
    heading: (cell) => cell,
    shown: (price) => price.toFixed(1),
    badges: {
      movable: () => true,
      cancellable: () => true,
      busy: () => false,
      move: () => {},
      cancel: () => {},
    },
  }
  const POSITION_NUMBERS = [
    'buys',
    'sells',
    'net',
    'buyAvg',
    'sellAvg',
    'lastPrice',
    'unpl',
    'closedPl',
    'positionProfit',
    'settleUnpl',
    'commission',
    'usedMargin',
    'deferFee',
    'buyUnplRatio',
    'sellUnplRatio',
  ]

  // A grid's columns and first rows, and the rows that come later by transaction.
  interface GridCase {
    columnDefs: ColDef[]
    rowData: { id: string }[]
    later?: { add?: { id: string }[]; update?: { id: string }[] }
  }

  it.each<[string, () => GridCase, string[][]]>([
    [
      'orders',
      () => ({
        columnDefs: buildOrderColumnDefs(t, () => false) as ColDef[],
        rowData: [toOrderRow('o1', { seq: 1, order })],
      }),
      [['qty', 'filled', 'remaining', 'price', 'averagePrice']],
    ],
    [
      'trade fills',
      () => ({
        columnDefs: buildTradeFillColumnDefs(t, () => false) as ColDef[],
        rowData: [toTradeFillRow({ seq: 1, fill })],
      }),
      [['qty', 'price', 'commission']],
    ],
    [
      'positions',
      () => ({
        columnDefs: buildPositionColumnDefs(t) as ColDef[],
        // The first position has no price and no P/L yet: a grid that took its columns' types
        // from its first rows would hold those columns as texts for good.
        rowData: [toPositionRow(unpriced)],
        later: { add: [toPositionRow(position)] },
      }),
      [['buys', 'sells', 'net'], POSITION_NUMBERS],
    ],
    [
      'depth ladder',
      () => ({
        columnDefs: standingColumns(ladderContext) as ColDef[],
        // Its prices before the book came: no sizes yet.
        rowData: standingRows(
          ladder.map((row) => ({ ...row, bid: null, ask: null })),
          marks,
        ),
        later: { update: standingRows(ladder, marks) },
      }),
      [
        ['price', 'ask'],
        ['bid', 'price'],
      ],
    ],
    [
      'horizontal depth ladder',
      () => ({
        columnDefs: acrossColumns(ladder, ladderContext) as ColDef[],
        rowData: acrossRows(ladder, marks),
      }),
      // The sells, the ask sizes, the prices, the bid sizes, the buys.
      [[], ['p1'], ['p0', 'p1'], ['p0'], []],
    ],
  ])(
    'exports the %s grid with numbers only in its columns of numbers',
    async (_grid, given, numbers) => {
      const { later, ...props } = given()
      const { api } = await grid(props)
      if (later) (api as GridApi<{ id: string }>).applyTransaction(later)
      const columns = api.getAllDisplayedColumns().map((column) => column.getColId())
      const { cells } = gridWorkbookCells(api)
      const workbook = workbookOf(api)
      const shown = numbers.map((_, row) =>
        columns.map((colId, index) => ({
          colId,
          text: cells[row + 1]![index]!,
          cell: workbook[`${sheetColumn(index)}${row + 2}`],
        })),
      )
      expect(
        shown.map((row) =>
          row.filter(({ cell }) => typeof cell === 'number').map(({ colId }) => colId),
        ),
      ).toEqual(numbers)
      // A number is the figure the grid shows; every other cell is the grid's text as it stands.
      for (const { colId, text, cell } of shown.flat())
        expect(cell, colId).toBe(
          typeof cell === 'number' ? Number(text.replaceAll(',', '')) : text || undefined,
        )
    },
  )

  it.each([
    ['=1+2', "'=1+2"],
    ['=HYPERLINK("http://x","y, z")', '\'=HYPERLINK("http://x","y, z")'],
    ['+cmd|x', "'+cmd|x"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\t=1', "'\t=1"],
    ['\r=1', "'\r=1"],
    ['-3', '-3'],
    ['+1.5e3', '+1.5e3'],
    ['-1,250.5', '-1,250.5'],
    ['a=1', 'a=1'],
  ])('writes the CSV cell %j so that a spreadsheet shows it as %j', async (text, written) => {
    bridge = installFakeShellBridge()
    const { wrapper, api } = await grid({
      rowData: [{ id: 'a', account: text, balance: 1 }],
    })
    await openMenu(wrapper, api)
    await entry(wrapper, 'csvExport').trigger('click')
    await vi.waitFor(() => expect(bridge!.pending('save_file')).toHaveLength(1))
    const call = bridge.pending('save_file')[0]!
    const bytes = await bodyBytes(call.args)
    call.resolve(null)
    expect(parseCsvCells(new TextDecoder().decode(bytes.slice(3)))).toEqual([
      ['Account', 'Balance'],
      [written, '1'],
    ])
  })

  // A generator of its own seed, so that a failing run can be repeated.
  function randomTexts(seed: number) {
    let state = seed >>> 0
    const next = () => {
      state = (state + 0x6d2b79f5) >>> 0
      let t = state
      t = Math.imul(t ^ (t >>> 15), t | 1)
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
      return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32
    }
    const pieces = [
      '"',
      '""',
      ',',
      '\r',
      '\n',
      '\r\n',
      '=',
      '+',
      '-',
      '@',
      "'",
      '\t',
      'a',
      '1',
      '.',
      ' ',
    ]
    return () =>
      Array.from(
        { length: Math.floor(next() * 7) },
        () => pieces[Math.floor(next() * pieces.length)],
      ).join('')
  }

  it('exports every cell so that the import reads it back exactly and no formula stays bare', async () => {
    interface Texts {
      id: string
      a: string
      b: string
      c: string
    }
    // A row's last cell ending in a separator before a row that begins as a formula, then texts
    // made of quotes, commas, line breaks, tabs, apostrophes and the characters formulas begin with.
    const fixed: Omit<Texts, 'id'>[] = [
      { a: '1', b: '', c: 'a,' },
      { a: 'b', b: "'7700", c: 'x\n' },
      { a: '=HYPERLINK("http://e")', b: "'=1", c: '\n=1' },
    ]
    const seed = Math.floor(Math.random() * 2 ** 32)
    const text = randomTexts(seed)
    const rows: Texts[] = [
      ...fixed,
      ...Array.from({ length: 200 }, () => ({ a: text(), b: text(), c: text() })),
    ].map((row, index) => ({ id: index === 0 ? 'a' : `r${index}`, ...row }))
    bridge = installFakeShellBridge()
    const { wrapper, api } = await grid({
      rowData: rows,
      columnDefs: ['a', 'b', 'c'].map((field) => ({ field, headerName: field.toUpperCase() })),
    })
    await openMenu(wrapper, api as unknown as GridApi<Row>)
    await entry(wrapper, 'csvExport').trigger('click')
    await vi.waitFor(() => expect(bridge!.pending('save_file')).toHaveLength(1))
    const call = bridge.pending('save_file')[0]!
    call.resolve(null)
    const written = readCsvRecords(new TextDecoder().decode(await bodyBytes(call.args)), 3)
    expect(
      written.map((record) => record.map(unguardCsvField)),
      `seed ${seed}`,
    ).toEqual([['A', 'B', 'C'], ...rows.map(({ a, b, c }) => [a, b, c])])
    // A field that begins as a formula would is a plain figure, else it went out led by "'".
    const bare = written
      .flat()
      .filter(
        (field) => /^[=+\-@\t\r\n]/.test(field) && !/^[+-]?[\d.,]+(?:e[+-]?\d+)?$/.test(field),
      )
    expect(bare, `seed ${seed}`).toEqual([])
  })
})
