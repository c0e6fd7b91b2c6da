// The settlement statements panel and its statement reader.
export default {
  account: 'Account',
  selectAccount: 'Select CTP account',
  noAccounts: 'Connect a CTP account to view its latest settlement statement.',
  title: 'Daily Settlement Statement',
  connection: 'Connection',
  statementDate: 'Statement date',
  tradingDay: 'Trading day',
  incomplete:
    'Settlement confirmation is unavailable or incomplete. Trading remains blocked; reconnect or contact your broker.',
  brokerStatement: 'Broker statement',
  original: 'Original broker content. Figures and table alignment are preserved.',
  noStatement: 'The settlement statement is unavailable for this session.',
  reviewed: 'I have reviewed this account’s statement.',
  decline: 'Do not acknowledge',
  acknowledge: 'Acknowledge statement',
  outcomeChecking:
    'The acknowledgement was sent, but its answer did not arrive in time. Its outcome is being checked.',
  ordersUnavailable: 'Order submission remains unavailable until CTP order operations are enabled.',
}
