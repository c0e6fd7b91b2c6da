// A grid's columns at the interface scale: every width member, in groups too; nothing else.
import { describe, expect, it } from 'vitest'
import { scaleColumnWidths } from './scaled-columns'

describe('column widths at the interface scale', () => {
  it('scales each width member to whole pixels and leaves the rest', () => {
    expect(
      scaleColumnWidths({ colId: 'a', width: 48, minWidth: 41, maxWidth: 300, flex: 1 }, 250),
    ).toEqual({ colId: 'a', width: 120, minWidth: 103, maxWidth: 750, flex: 1 })
    expect(scaleColumnWidths({ colId: 'b', initialWidth: 240 }, 80)).toEqual({
      colId: 'b',
      initialWidth: 192,
    })
  })

  it('scales the columns of a group', () => {
    expect(
      scaleColumnWidths({ headerName: 'G', children: [{ colId: 'c', width: 100 }] }, 150),
    ).toEqual({ headerName: 'G', children: [{ colId: 'c', width: 150 }] })
  })
})
