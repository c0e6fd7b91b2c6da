import { describe, expect, it } from 'vitest'
import { compositePanelKey } from './composite-panel-key'
// The same table checks the back end's key builder.
import cases from './fixtures/composite-panel-keys.json'

type Row = { windowLabel: string; dockviewKey?: string | null; panelId: string; key: string }

describe('compositePanelKey', () => {
  it.each(cases as Row[])('$windowLabel / $dockviewKey / $panelId -> $key', (row) => {
    expect(compositePanelKey(row.windowLabel, row.dockviewKey, row.panelId)).toBe(row.key)
  })
})
