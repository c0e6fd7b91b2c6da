/** The dock panel name of the trade fills panel (Main's pages use it). */
export const TRADE_FILLS_PANEL_KEY = 'trades'
/** The id the default layout gives the panel. */
export const TRADE_FILLS_DEFAULT_PANEL_ID = 'trade-fills-table'
