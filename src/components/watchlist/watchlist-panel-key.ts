/** The dock panel name of the watchlist (the Dashboard's top panel). */
export const WATCHLIST_PANEL_KEY = 'watchlist'
