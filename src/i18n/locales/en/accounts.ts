// The trading accounts: the order tickets' connection choice and the accounts panel.
export default {
  router: {
    label: 'Router',
    autoLinked: 'Auto linked',
    select: 'Select router',
  },
}
