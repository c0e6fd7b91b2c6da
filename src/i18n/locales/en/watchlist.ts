// The watchlist panel, and the windows it opens.
export default {
  marketDepthTitle: 'Market Depth',
  marketDepthTitleWithInstrument: 'Market Depth - {instrument}',
  strategyContractMissing:
    'Strategy contract no longer exists. Refresh the strategy list and try again.',
  addPlaceholder: 'Add instrument (exchange\\product\\date)',
  invalidSymbol: 'Enter an instrument as exchange\\product\\date, for example SHFE\\ag\\202606.',
  marketDepth: 'Market Depth',
  removeSelected: 'Remove',
  remove: 'Remove from watchlist',
  editStrategy: 'Edit strategy contract',
  newStrategy: 'New strategy contract',
  columns: {
    symbol: 'Instrument',
    bidSize: 'Bid Size',
    bid: 'Bid',
    ask: 'Ask',
    askSize: 'Ask Size',
    last: 'Last',
    lastSize: 'Last Size',
    change: 'Change',
    volume: 'Volume',
    status: 'Status',
  },
}
