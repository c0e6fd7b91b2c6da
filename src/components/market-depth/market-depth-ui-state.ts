// The depth ladder's own saved state: the instrument and the account it shows, each a trimmed
// text or none.
export interface MarketDepthUiState {
  instrument: string | null
  account: string | null
}

function text(value: unknown): string | null {
  const trimmed = typeof value === 'string' ? value.trim() : ''
  return trimmed === '' ? null : trimmed
}

export function readMarketDepthUiState(view: unknown): MarketDepthUiState {
  const stored = typeof view === 'object' && view !== null ? (view as Record<string, unknown>) : {}
  return { instrument: text(stored.instrument), account: text(stored.account) }
}
