// The charts' own texts.
export default {
  loadFailed: 'Unable to load chart.',
  retry: 'Retry',
  current: 'Current: {value}',
  breakEven: 'BE{index}: {value}',
  underlyingPrice: 'Underlying Price',
  pnl: 'Profit / Loss',
  profitZone: 'Profit Zone',
  lossZone: 'Loss Zone',
  pnlShort: 'P&L',
  price: 'Price',
}
