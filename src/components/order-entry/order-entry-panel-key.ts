/** The dock panel key of the order entry panel, also its UI state's fall-back panel id. */
export const ORDER_ENTRY_PANEL_KEY = 'orderpanel'
