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
  },
}
