import { describe, expect, it } from 'vitest'
import { layoutWithoutPanel } from './layout-without-panel'

const leaf = (id: string, views: string[], activeView = views[0]) => ({
  type: 'leaf',
  size: 100,
  data: { id, views, activeView },
})
const layout = {
  activeGroup: 'g2',
  grid: {
    width: 800,
    height: 600,
    orientation: 'HORIZONTAL',
    root: {
      type: 'branch',
      size: 600,
      data: [leaf('g1', ['a', 'b'], 'b'), { type: 'branch', size: 300, data: [leaf('g2', ['c'])] }],
    },
  },
  panels: { a: { id: 'a' }, b: { id: 'b' }, c: { id: 'c' }, f: { id: 'f' } },
  floatingGroups: [{ data: { id: 'g3', views: ['f'], activeView: 'f' }, position: { top: 1 } }],
}

describe('layoutWithoutPanel', () => {
  it('takes the active view out: the group shows its first remaining view', () => {
    const result = layoutWithoutPanel(layout, 'b')
    expect(Object.keys(result.panels)).toEqual(['a', 'c', 'f'])
    expect(result.grid.root.data[0]).toEqual(leaf('g1', ['a']))
    expect(result.activeGroup).toBe('g2')
  })

  it('drops an emptied group, the branch it leaves empty, and moves the active group', () => {
    const result = layoutWithoutPanel(layout, 'c')
    expect(result.grid.root.data).toEqual([leaf('g1', ['a', 'b'], 'b')])
    expect(result.activeGroup).toBe('g1')
  })

  it('drops an emptied floating group', () => {
    expect(layoutWithoutPanel(layout, 'f').floatingGroups).toEqual([])
  })

  it('leaves the given layout as it was', () => {
    const before = JSON.stringify(layout)
    layoutWithoutPanel(layout, 'a')
    expect(JSON.stringify(layout)).toBe(before)
  })
})
