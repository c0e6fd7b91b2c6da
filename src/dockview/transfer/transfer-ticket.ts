// What a panel's tab carries in the drag data, and how a drop reads it. The drag data comes from
// outside this page (any window, any program can put text there), so a drop takes a ticket only
// when every field is of the expected kind and size; anything else is ignored without a word,
// and the back end still checks the token and that the ticket is used once.
import type { PanelTransferTicket } from '@/shared/events.generated'

/** The drag data type a panel tab's ticket travels under. */
export const PANEL_TRANSFER_MIME = 'application/x-ozmira-halvo-panel'

const MAX_TEXT = 256
const MAX_GENERATION = 4_294_967_295

// Counted in characters (code points), not UTF-16 units: a character outside the basic plane is
// one character, though it takes two units. The walk stops as soon as the limit is passed.
function isText(value: unknown): value is string {
  if (typeof value !== 'string' || value === '') return false
  // Fewer units than the limit cannot be more characters than it.
  if (value.length <= MAX_TEXT) return true
  let characters = 0
  for (let unit = 0; unit < value.length; unit += 1) {
    const code = value.charCodeAt(unit)
    // A high surrogate followed by a low one is a single character.
    if (code >= 0xd800 && code <= 0xdbff && unit + 1 < value.length) {
      const next = value.charCodeAt(unit + 1)
      if (next >= 0xdc00 && next <= 0xdfff) unit += 1
    }
    characters += 1
    if (characters > MAX_TEXT) return false
  }
  return true
}

/** The ticket in `text`, or null when it is not one. */
export function parsePanelTransferTicket(
  text: string | null | undefined,
): PanelTransferTicket | null {
  if (typeof text !== 'string' || text === '') return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null
  const ticket = value as Record<string, unknown>
  const { token, windowLabel, workspaceId, panelId, issuedAt, uiGeneration } = ticket
  if (!isText(token) || !isText(windowLabel) || !isText(workspaceId) || !isText(panelId)) {
    return null
  }
  if (typeof issuedAt !== 'number' || !Number.isFinite(issuedAt)) return null
  if (
    typeof uiGeneration !== 'number' ||
    !Number.isSafeInteger(uiGeneration) ||
    uiGeneration < 1 ||
    uiGeneration > MAX_GENERATION
  ) {
    return null
  }
  return { token, windowLabel, workspaceId, panelId, issuedAt, uiGeneration }
}

/** The next ticket generation after `counter`: 1 again after the largest the back end reads. */
export function nextGeneration(counter: number): number {
  return counter >= MAX_GENERATION ? 1 : counter + 1
}

/** JSON text with object keys sorted at every level: the back end hands panels back re-keyed. */
export function sortedJson(value: unknown): string {
  return JSON.stringify(sortKeys(value))
}

function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys)
  if (typeof value !== 'object' || value === null) return value
  const sorted: Record<string, unknown> = {}
  for (const key of Object.keys(value).sort()) {
    const member = (value as Record<string, unknown>)[key]
    if (member !== undefined) sorted[key] = sortKeys(member)
  }
  return sorted
}
