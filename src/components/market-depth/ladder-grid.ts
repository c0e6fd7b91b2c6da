// The ladder on the shared grid: the rows and columns of its column of prices, standing (one row
// per price, five columns: the trader's buys, the bid size, the price, the ask size, the sells) or
// laid across (one column per price, lowest on the left, and five rows: the sells on top, then
// the ask size, the price, the bid size and the buys). The marks of the inside market and the last
// trade travel in the rows, so that the grid draws a cell again when its mark changes.

import type {
  CellClassParams,
  CellClickedEvent,
  ColDef,
  GridApi,
  ICellRendererParams,
  ValueFormatterParams,
} from 'ag-grid-community'
import { FlashCell } from '@/components/grid/FlashCell'
import type { LadderIndexRange, LadderOrder, LadderRow } from './ladder-levels'
import LadderBadgeCell, { type LadderBadgeCellParams } from './LadderBadgeCell.vue'

export type LadderCell = 'buys' | 'bid' | 'price' | 'ask' | 'sells'
export const LADDER_CELLS: readonly LadderCell[] = ['buys', 'bid', 'price', 'ask', 'sells']
/** Laid across, top to bottom. */
export const LADDER_CELLS_ACROSS: readonly LadderCell[] = ['sells', 'ask', 'price', 'bid', 'buys']

export interface LadderMarks {
  lastIndex: number | null
  bestBidIndex: number | null
  bestAskIndex: number | null
}

// The same empty list for every side without orders, so that such a cell's value stays equal.
const NO_ORDERS: readonly LadderOrder[] = Object.freeze([])
const ordersOrNone = (placed: readonly LadderOrder[]) => (placed.length === 0 ? NO_ORDERS : placed)

/** The side a click on a cell of this kind places; none for the price. */
export function cellSide(cell: LadderCell): 'buy' | 'sell' | null {
  if (cell === 'buys' || cell === 'bid') return 'buy'
  if (cell === 'ask' || cell === 'sells') return 'sell'
  return null
}

/** The badges of a cell as text, for the row's copy and the grid's export. */
export function ordersText(orders: readonly LadderOrder[] | null | undefined): string {
  return (orders ?? [])
    .map((placed) => {
      const lots = placed.order.remaining_qty ?? placed.order.lots ?? placed.order.qty ?? ''
      return `${placed.side === 'buy' ? 'B' : 'S'} ${lots}`
    })
    .join(', ')
}

/** A standing ladder's row. */
export interface LadderGridRow {
  id: string
  index: number
  price: number
  bid: number | null
  ask: number | null
  buys: readonly LadderOrder[]
  sells: readonly LadderOrder[]
  last: boolean
  bestBid: boolean
  bestAsk: boolean
}

export function standingRows(rows: readonly LadderRow[], marks: LadderMarks): LadderGridRow[] {
  return rows.map((row) => ({
    id: String(row.index),
    index: row.index,
    price: row.price,
    bid: row.bid,
    ask: row.ask,
    buys: ordersOrNone(row.buys),
    sells: ordersOrNone(row.sells),
    last: row.index === marks.lastIndex,
    bestBid: row.index === marks.bestBidIndex,
    bestAsk: row.index === marks.bestAskIndex,
  }))
}

/** A row of a ladder laid across: one kind of cell for every price, by the price's index. */
export interface LadderAcrossRow {
  id: LadderCell
  cells: Readonly<Record<number, number | null | readonly LadderOrder[]>>
  /** The index this row marks: the last trade's price, the best bid, the best ask; else none. */
  marked: number | null
}

export function acrossRows(rows: readonly LadderRow[], marks: LadderMarks): LadderAcrossRow[] {
  return LADDER_CELLS_ACROSS.map((kind) => {
    const cells: Record<number, number | null | readonly LadderOrder[]> = {}
    for (const row of rows) {
      if (kind === 'price') cells[row.index] = row.price
      else if (kind === 'bid' || kind === 'ask') cells[row.index] = row[kind]
      else cells[row.index] = ordersOrNone(row[kind])
    }
    const marked =
      kind === 'price'
        ? marks.lastIndex
        : kind === 'bid'
          ? marks.bestBidIndex
          : kind === 'ask'
            ? marks.bestAskIndex
            : null
    return { id: kind, cells, marked }
  })
}

/** What the columns need of the panel. */
export interface LadderColumnsContext {
  heading: (cell: LadderCell) => string
  shown: (price: number) => string
  badges: Omit<LadderBadgeCellParams, 'priceOf'>
}

function badgeColumn<T>(
  context: LadderColumnsContext,
  priceOf: (params: ICellRendererParams<T>) => string,
) {
  return {
    cellRenderer: LadderBadgeCell,
    cellRendererParams: { ...context.badges, priceOf },
    valueFormatter: (p: ValueFormatterParams<T>) =>
      ordersText(p.value as readonly LadderOrder[] | null),
  }
}

/** The five columns of a standing ladder. */
export function standingColumns(context: LadderColumnsContext): ColDef<LadderGridRow>[] {
  const priceOf = (p: ICellRendererParams<LadderGridRow>) =>
    p.data ? context.shown(p.data.price) : ''
  return LADDER_CELLS.map((cell): ColDef<LadderGridRow> => {
    const base: ColDef<LadderGridRow> = {
      colId: cell,
      field: cell,
      headerName: context.heading(cell),
      flex: cell === 'buys' || cell === 'sells' ? 1.4 : 1,
      // Never narrower than a price of seven figures, or a size of four, at 100 %.
      minWidth: cell === 'price' ? 96 : cell === 'bid' || cell === 'ask' ? 64 : 48,
      sortable: false,
      filter: false,
      cellClass: ['ladder-cell', `ladder-${cell}`, ...(cellSide(cell) ? ['is-clickable'] : [])],
    }
    if (cell === 'buys' || cell === 'sells') return { ...base, ...badgeColumn(context, priceOf) }
    if (cell === 'price')
      return {
        ...base,
        cellDataType: 'number',
        valueFormatter: (p) => (typeof p.value === 'number' ? context.shown(p.value) : ''),
        cellClassRules: { 'is-last': (p: CellClassParams<LadderGridRow>) => p.data?.last === true },
      }
    const best = cell === 'bid' ? 'bestBid' : 'bestAsk'
    return {
      ...base,
      cellDataType: 'number',
      cellRenderer: FlashCell,
      cellClassRules: { 'is-best': (p: CellClassParams<LadderGridRow>) => p.data?.[best] === true },
    }
  })
}

/** The columns of a ladder laid across: the rows' names, then one column per price. */
export function acrossColumns(
  rows: readonly LadderRow[],
  context: LadderColumnsContext,
): ColDef<LadderAcrossRow>[] {
  const label: ColDef<LadderAcrossRow> = {
    colId: 'label',
    headerName: '',
    pinned: 'left',
    width: 64,
    sortable: false,
    filter: false,
    cellClass: 'ladder-cell ladder-label',
    valueGetter: (p) => (p.data ? context.heading(p.data.id) : ''),
  }
  const byPrice = [...rows].sort((a, b) => a.index - b.index)
  return [
    label,
    ...byPrice.map((row): ColDef<LadderAcrossRow> => {
      const priceText = context.shown(row.price)
      const badges = badgeColumn<LadderAcrossRow>(context, () => priceText)
      return {
        colId: `p${row.index}`,
        headerName: priceText,
        // Wide enough for a price of seven figures and a badge with its buttons.
        width: 80,
        sortable: false,
        filter: false,
        // Its price and sizes are numbers; the badges' text (a side and lots) stays text.
        cellDataType: 'number',
        valueGetter: (p) => p.data?.cells[row.index] ?? null,
        valueFormatter: (p) =>
          p.data?.id === 'price'
            ? context.shown(row.price)
            : p.data?.id === 'buys' || p.data?.id === 'sells'
              ? badges.valueFormatter(p)
              : p.value === null || p.value === undefined
                ? ''
                : String(p.value),
        cellRendererSelector: (p) =>
          p.data?.id === 'buys' || p.data?.id === 'sells'
            ? { component: badges.cellRenderer, params: badges.cellRendererParams }
            : p.data?.id === 'bid' || p.data?.id === 'ask'
              ? { component: FlashCell }
              : undefined,
        cellClassRules: {
          'ladder-cell': () => true,
          'ladder-bid': (p) => p.data?.id === 'bid',
          'ladder-ask': (p) => p.data?.id === 'ask',
          'ladder-price': (p) => p.data?.id === 'price',
          'is-clickable': (p) => p.data !== undefined && cellSide(p.data.id) !== null,
          'is-best': (p) =>
            (p.data?.id === 'bid' || p.data?.id === 'ask') && p.data.marked === row.index,
          'is-last': (p) => p.data?.id === 'price' && p.data.marked === row.index,
        },
      }
    }),
  ]
}

/** A click on a level: its side, the index of its price and, standing, the price its row shows. */
export interface LadderClick {
  side: 'buy' | 'sell'
  index: number
  price?: number
}

/** Where a click on a standing ladder's cell places an order: its side and its row's price. */
export function standingClick(
  event: Pick<CellClickedEvent<LadderGridRow>, 'colDef' | 'data'>,
): LadderClick | null {
  const side = cellSide(event.colDef.colId as LadderCell)
  return side === null || !event.data
    ? null
    : { side, index: event.data.index, price: event.data.price }
}

/**
 * The price a click places at: its level's in the column drawn now. A row or column still on
 * screen from one drawn before (another instrument's, or at another step, while the grid takes
 * the new one) is no level of it, and places nothing (null).
 */
export function clickedLevelPrice(
  rows: readonly Pick<LadderRow, 'index' | 'price'>[],
  click: LadderClick,
): number | null {
  const level = rows.find((row) => row.index === click.index)
  if (level === undefined || (click.price !== undefined && click.price !== level.price)) return null
  return level.price
}

// The price index of a column of a ladder laid across ("p" and the index), or null.
function priceColumnIndex(colId: string): number | null {
  if (!colId.startsWith('p')) return null
  const index = Number(colId.slice(1))
  return Number.isInteger(index) ? index : null
}

/** The same for a ladder laid across: the side of the row, the price of the column. */
export function acrossClick(
  event: Pick<CellClickedEvent<LadderAcrossRow>, 'colDef' | 'data'>,
): LadderClick | null {
  const index = priceColumnIndex(event.colDef.colId ?? '')
  if (!event.data || index === null) return null
  const side = cellSide(event.data.id)
  return side === null ? null : { side, index }
}

// Whether two rows show the same: every member equal (a row's cells compared one by one).
function sameRow(a: object, b: object): boolean {
  const left = a as Record<string, unknown>
  const right = b as Record<string, unknown>
  const keys = Object.keys(left)
  if (keys.length !== Object.keys(right).length) return false
  return keys.every((key) => {
    const x = left[key]
    const y = right[key]
    if (x === y) return true
    return key === 'cells' && typeof x === 'object' && typeof y === 'object' && x && y
      ? sameRow(x, y)
      : false
  })
}

/**
 * Hands `next` to the grid as the change from `given`: the rows that differ as one update when
 * the rows are the same ones (a book or a mark moved), the whole list when they are not (the
 * column was centred again). Answers what the grid now holds.
 */
export function handOver<T extends { id: string }>(
  grid: Pick<GridApi<T>, 'applyTransaction' | 'setGridOption'>,
  given: readonly T[],
  next: T[],
): T[] {
  const sameIds = given.length === next.length && given.every((row, i) => row.id === next[i]!.id)
  if (!sameIds) {
    grid.setGridOption('rowData', next)
    return next
  }
  const update = next.filter((row, i) => !sameRow(row, given[i]!))
  if (update.length > 0) grid.applyTransaction({ update })
  return next
}

// The range of the indexes of whatever lies with its middle between `start` and `end`.
function rangeOf(
  items: Iterable<{ index: number; start: number; length: number }>,
  start: number,
  end: number,
): LadderIndexRange | null {
  let low = Infinity
  let high = -Infinity
  for (const item of items) {
    const middle = item.start + item.length / 2
    if (middle < start || middle > end) continue
    low = Math.min(low, item.index)
    high = Math.max(high, item.index)
  }
  return low <= high ? { low, high } : null
}

/**
 * The prices a standing ladder shows on screen now: the rows whose middle lies in the grid's
 * view; null while none does (a grid laid out at no size).
 */
export function shownStandingRange(
  grid: Pick<GridApi<LadderGridRow>, 'getVerticalPixelRange' | 'forEachNode'>,
): LadderIndexRange | null {
  const { top, bottom } = grid.getVerticalPixelRange()
  const rows: { index: number; start: number; length: number }[] = []
  grid.forEachNode((node) => {
    if (node.data && node.rowTop != null && node.rowHeight != null)
      rows.push({ index: node.data.index, start: node.rowTop, length: node.rowHeight })
  })
  return bottom > top ? rangeOf(rows, top, bottom) : null
}

/** The same for a ladder laid across: the price columns whose middle lies in the grid's view. */
export function shownAcrossRange(
  grid: Pick<GridApi<LadderAcrossRow>, 'getHorizontalPixelRange' | 'getAllDisplayedColumns'>,
): LadderIndexRange | null {
  const { left, right } = grid.getHorizontalPixelRange()
  const columns: { index: number; start: number; length: number }[] = []
  for (const column of grid.getAllDisplayedColumns()) {
    const index = priceColumnIndex(column.getColId())
    const start = column.getLeft()
    if (index !== null && start !== null)
      columns.push({ index, start, length: column.getActualWidth() })
  }
  return right > left ? rangeOf(columns, left, right) : null
}
