// The orders panel.
export default {
  columns: {
    time: 'Time',
    contract: 'Contract',
    account: 'Account',
    side: 'Side',
    orderType: 'Type',
    qty: 'Qty',
    filled: 'Filled',
    remaining: 'Remaining',
    price: 'Price',
    averagePrice: 'Avg Price',
    status: 'Status',
    timeInForce: 'TIF',
    clientOrderId: 'Client Ord ID',
    orderId: 'Order ID',
    amendment: 'Amendment',
    error: 'Error',
    action: 'Action',
  },
  actions: {
    cancel: 'Cancel',
    edit: 'Edit',
    pause: 'Pause',
    resume: 'Resume',
  },
  edit: {
    title: 'Edit Order',
    price: 'Price',
    stopPrice: 'Stop Price',
    limitPrice: 'Limit Price',
    quantity: 'Quantity',
    save: 'Amend',
    cancel: 'Close',
    createsNewOrder:
      'This connection amends by cancel and resubmit: the order is cancelled and a new order is submitted at the new price.',
    noPrice: 'Enter the new price.',
  },
  import: {
    open: 'Import Orders',
    title: 'Import Orders',
    intro:
      'Choose a CSV file with one order a row. Each row is checked as the Order Entry ticket checks an order on the row’s connection; only the rows that pass are sent.',
    choose: 'Choose CSV File',
    columns: {
      row: 'Row',
    },
    status: {
      ready: 'Ready',
      sending: 'Sending…',
      sent: 'Sent',
      failed: 'Not sent: {error}',
    },
    reasons: {
      invalidRows: 'Cannot be sent',
      noRemainingQuantity: 'Nothing left to send',
      unavailableInstrument: 'The contract is not available for trading',
      unavailableAccount: 'The account is not available, or more than one connection serves it',
      unavailableStrategy: 'The strategy is not available',
      strategyImportVkmOnly: 'Strategy orders are imported for a VKM connection only',
      missingParentConfig: 'An algorithm order needs parameters that a file does not carry',
    },
    unreadable: 'check the value of {column}',
    surplus:
      'the row holds a value past the header’s {columns} columns (value {position}): remove it or name its column',
    ticketRefused:
      '{count} rows break a rule of the Order Entry ticket; each row says which. Correct them and import the file again.',
    confirm: 'The {count} orders of the file that passed the checks are sent, one after the other.',
    send: 'Send Orders ({count})',
    close: 'Close',
  },
}
