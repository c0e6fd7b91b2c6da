// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import type { GridApi } from 'ag-grid-community'
import { handleReadOnlyGridKeyboardShortcut } from './read-only-grid-keyboard'

// A grid of three rows, the last two selected, with the row check boxes' column and two shown
// data columns.
function fakeGrid() {
  const columns = ['ag-Grid-SelectionColumn', 'fillId', 'price'].map((id) => ({
    id,
    getColId: () => id,
  }))
  const nodes = [
    { selected: false, cells: { fillId: 'F1', price: '6.5' } },
    { selected: true, cells: { fillId: 'F\t2', price: '' } },
    { selected: true, cells: { fillId: 'F3\r\nx', price: '7' } },
  ]
  const api = {
    isDestroyed: () => false,
    selectAllFiltered: vi.fn(),
    getAllDisplayedColumns: () => columns,
    getDisplayNameForColumn: (column: { id: string }) =>
      column.id === 'fillId' ? 'Fill ID' : 'Price',
    forEachNodeAfterFilterAndSort: (visit: (node: unknown) => void) =>
      nodes.forEach((n) => visit({ isSelected: () => n.selected, cells: n.cells })),
    getCellValue: ({
      rowNode,
      colKey,
    }: {
      rowNode: { cells: Record<string, string> }
      colKey: { id: string }
    }) => rowNode.cells[colKey.id],
  }
  return api as unknown as GridApi & { selectAllFiltered: ReturnType<typeof vi.fn> }
}

function press(key: string, init: KeyboardEventInit = { ctrlKey: true }, target?: HTMLElement) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...init })
  if (target) Object.defineProperty(event, 'target', { value: target })
  return event
}

describe('the read-only grid shortcuts', () => {
  it.each([
    {
      name: 'Ctrl+A selects the filtered rows',
      event: press('a'),
      handled: true,
      all: 1,
      copied: [],
    },
    { name: 'Cmd+A too', event: press('A', { metaKey: true }), handled: true, all: 1, copied: [] },
    {
      name: 'Ctrl+C copies the selected rows with the headers',
      event: press('c'),
      handled: true,
      all: 0,
      copied: ['Fill ID\tPrice\nF 2\t\nF3 x\t7'],
    },
    { name: 'Ctrl+V is swallowed', event: press('v'), handled: true, all: 0, copied: [] },
    {
      name: 'a plain key is left alone',
      event: press('a', {}),
      handled: false,
      all: 0,
      copied: [],
    },
    {
      name: 'typing in an input is left alone',
      event: press('v', { ctrlKey: true }, document.createElement('input')),
      handled: false,
      all: 0,
      copied: [],
    },
  ])('$name', ({ event, handled, all, copied }) => {
    const grid = fakeGrid()
    const written: string[] = []
    const result = handleReadOnlyGridKeyboardShortcut(
      event,
      grid,
      async (text) => void written.push(text),
    )
    expect(result).toBe(handled)
    expect(event.defaultPrevented).toBe(handled)
    expect(grid.selectAllFiltered).toHaveBeenCalledTimes(all)
    expect(written).toEqual(copied)
  })
})
