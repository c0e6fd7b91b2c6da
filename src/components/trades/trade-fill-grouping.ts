// Row grouping of the fills grid, built as rows of our own (the grid's grouping is not in the
// community edition): for the chosen columns, in order, a group row per distinct shown value
// heads the rows under it, nested by column. The grid keeps its own sort and filter: after each
// sort the rows are put back under their group rows, the groups in the order their first row
// (or, folded, the group row itself) has in the sorted list, each group's rows in sorted order.
import type { IRowNode } from 'ag-grid-community'
import type { TradeFillRow } from './trade-fill-rows'

export interface TradeFillGroup {
  /** The group's path: the shown values of the grouped columns down to this one. */
  path: string[]
  colId: string
  label: string
  count: number
}

/** A row of the grouped grid: a fill, or a group row heading fills (`group` set). */
export type TradeFillGridRow = TradeFillRow & { group?: TradeFillGroup; groupPath?: string[] }

export const groupRowId = (path: readonly string[]): string => `group:${JSON.stringify(path)}`

/**
 * The rows with their group rows, for the columns `groupBy` in order. `textOf` is a column's
 * shown text of a row; a group in `collapsed` (by row id) keeps its group row and hides the rest.
 */
export function buildTradeFillGroupRows(
  rows: readonly TradeFillRow[],
  groupBy: readonly string[],
  textOf: (colId: string, row: TradeFillRow) => string,
  collapsed: ReadonlySet<string> = new Set(),
): TradeFillGridRow[] {
  if (groupBy.length === 0) return [...rows]
  const out: TradeFillGridRow[] = []
  const heads = new Map<string, TradeFillGridRow>()
  const members = new Map<string, TradeFillGridRow[]>()
  const order: string[] = []
  for (const row of rows) {
    const path: string[] = []
    let hidden = false
    for (const colId of groupBy) {
      const parentId = path.length > 0 ? groupRowId(path) : undefined
      path.push(textOf(colId, row))
      const id = groupRowId(path)
      let head = heads.get(id)
      if (head === undefined) {
        // The group row carries its first fill's values (its cells show none of them), so that
        // the grid's sort and filter place it where its first fill stands.
        head = {
          id,
          seq: row.seq,
          fill: row.fill,
          group: { path: [...path], colId, label: path.at(-1)!, count: 0 },
        }
        heads.set(id, head)
        if (!hidden) {
          if (parentId === undefined) order.push(id)
          else members.get(parentId)!.push(head)
        }
        members.set(id, [])
      }
      head.group!.count += 1
      hidden ||= collapsed.has(id)
    }
    if (!hidden) members.get(groupRowId(path))!.push({ ...row, groupPath: [...path] })
  }
  const emit = (row: TradeFillGridRow) => {
    out.push(row)
    if (row.group && !collapsed.has(row.id)) for (const child of members.get(row.id)!) emit(child)
  }
  for (const id of order) emit(heads.get(id)!)
  return out
}

/**
 * Puts the grid's sorted nodes back under their group rows (the grid's `postSortRows`): the
 * groups of each level in the order their first fill has in the sorted list.
 */
export function regroupSortedNodes(nodes: IRowNode<TradeFillGridRow>[]): void {
  if (!nodes.some((node) => node.data?.group)) return
  const heads = new Map<string, IRowNode<TradeFillGridRow>>()
  const children = new Map<string, IRowNode<TradeFillGridRow>[]>()
  const top: string[] = []
  const place = (path: readonly string[]) => {
    for (let depth = 1; depth <= path.length; depth += 1) {
      const id = groupRowId(path.slice(0, depth))
      if (children.has(id)) continue
      children.set(id, [])
      if (depth === 1) top.push(id)
      else children.get(groupRowId(path.slice(0, depth - 1)))!.push(heads.get(id)!)
    }
  }
  for (const node of nodes) if (node.data?.group) heads.set(node.data.id, node)
  const standing = (path: readonly string[]) =>
    path.every((_, i) => heads.has(groupRowId(path.slice(0, i + 1))))
  const loose: IRowNode<TradeFillGridRow>[] = []
  for (const node of nodes) {
    const group = node.data?.group
    // A group row stands where it sorted when its fills are folded away; only the group rows
    // the filter kept stand in the tree.
    const path = group ? group.path : node.data?.groupPath
    if (path === undefined || !standing(path)) {
      loose.push(node)
      continue
    }
    place(path)
    if (!group) children.get(groupRowId(path))!.push(node)
  }
  const out: IRowNode<TradeFillGridRow>[] = []
  const emit = (id: string) => {
    out.push(heads.get(id)!)
    for (const child of children.get(id)!) {
      if (child.data?.group) emit(child.data.id)
      else out.push(child)
    }
  }
  for (const id of top) emit(id)
  out.push(...loose)
  nodes.splice(0, nodes.length, ...out)
}
