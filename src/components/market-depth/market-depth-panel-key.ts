/** The dock panel key of the depth ladder, also its UI state's fall-back panel id. */
export const MARKET_DEPTH_PANEL_KEY = 'dompanel'

/** The Main sidebar page whose default panel is the ladder laid out across, prices left to right. */
export const HORIZONTAL_DOM_MENU_KEY = 'horizontal-dom'
