// The order entry panel's own saved display state: whether its ticket offers the Join Bid / Ask
// buttons (off unless stored as true).
export interface OrderEntryUiState {
  showJoinActions: boolean
}

export function readOrderEntryUiState(view: unknown): OrderEntryUiState {
  const stored = typeof view === 'object' && view !== null ? (view as Record<string, unknown>) : {}
  return { showJoinActions: stored.showJoinActions === true }
}
