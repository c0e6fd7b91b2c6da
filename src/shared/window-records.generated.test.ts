import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// The window and workspace records as the page sees them. Optional flags the back end defaults
// must not admit null (it refuses null there); a patch's members may be left out or null.
const text = readFileSync(fileURLToPath(new URL('./events.generated.ts', import.meta.url)), 'utf8')

// One export, its members' doc comments and line breaks taken out.
function exported(name: string): string {
  const start = text.indexOf(`\nexport type ${name} =`)
  if (start < 0) throw new Error(`no export of ${name}`)
  const end = text.indexOf('\nexport ', start + 1)
  return text
    .slice(start + 1, end < 0 ? undefined : end)
    .replace(/\/\*\*[\s\S]*?\*\//g, '')
    .replace(/\s*\n\s*/g, ' ')
}

describe('the generated window and workspace records', () => {
  it.each([
    ['OpenWindowRequest', 'persistWorkspace?: boolean }'],
    ['PanelStateUiUpdateDto', 'clearUi?: boolean }'],
    ['PanelStateDataUpdateDto', 'clearData?: boolean }'],
    ['LinkedWindowStateSnapshotDto', 'version: number;'],
    [
      'LinkedWindowStatePatchDto',
      '{ selectedInstrument?: string | null; selectedAccount?: string | null }',
    ],
    ['CreateLinkedWindowGroupReq', 'color: string | null }'],
    ['WindowLabelRequest', '{ windowLabel: string }'],
    ['WindowContext', 'parentWindow?: string | null }'],
    ['DockviewSingleLayoutDto', 'Partial<{ [key in string]: any }>'],
    ['PanelSnapshotMapDto', 'Partial<{ [key in string]: PanelSnapshotDto }>'],
    [
      'PanelTransferCommand',
      '{ action: "prepare"; ticket: PanelTransferTicket; layoutKey?: string | null }',
    ],
    ['PanelTransferCommand', 'panel: TransferredPanelDto | null }'],
    ['PanelTransferResult', '{ status: "failed"; uncertain: boolean }'],
    ['TransferredPanelDto', 'children?: Partial<{ [key in string]: any }> }'],
  ])('%s has %s', (name, member) => {
    expect(exported(name)).toContain(member)
  })

  it('leaves the key system windows out', () => {
    expect(text).not.toMatch(/\bCoreWindow\b/)
  })
})
