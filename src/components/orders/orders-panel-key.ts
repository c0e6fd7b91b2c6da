/** The dock panel name of the orders panel (Main's pages use it). */
export const ORDERS_PANEL_KEY = 'orders'
