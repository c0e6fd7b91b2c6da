// The entries of a grid row's context menu, as a panel offers them for one row.

/** One entry: its stable key, its shown label, and what choosing it does (nothing while disabled). */
export interface GridRowAction {
  key: string
  label: string
  disabled?: boolean
  run: () => void | Promise<void>
}
