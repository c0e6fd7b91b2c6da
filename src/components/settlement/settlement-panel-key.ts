/** The dock component of the settlement statements panel. */
export const SETTLEMENT_STATEMENTS_PANEL_KEY = 'settlementstatements'
/** The sidebar entry and dock layout that hold it, also the panel's id in that layout. */
export const SETTLEMENT_STATEMENTS_MENU_KEY = 'settlement-statements'
