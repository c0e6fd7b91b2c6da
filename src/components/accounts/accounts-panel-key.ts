/** The dock panel key of the accounts panel, also its UI state's fall-back panel id. */
export const ACCOUNTS_PANEL_KEY = 'accounts'
