/** The dock panel name of the positions panel (Main's pages use it). */
export const POSITIONS_PANEL_KEY = 'positions'
