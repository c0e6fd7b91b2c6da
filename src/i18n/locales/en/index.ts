import errors from './errors'

export default {
  app: {
    name: 'Ozmira Halvo',
  },
  login: {
    title: 'Sign in',
  },
  // The titles of the pages a new workspace starts with.
  menu: {
    watchlist: 'Watchlist',
    orderEntry: 'Order Entry',
    orders: 'Orders',
    positions: 'Positions',
    trades: 'Trade Fills',
  },
  exitConfirmation: {
    title: 'Confirm Exit',
    message: 'Exit Halvo? All open windows will close.',
    confirm: 'Exit',
    cancel: 'Cancel',
  },
  errors,
}
