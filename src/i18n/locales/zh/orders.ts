// 订单面板。
export default {
  columns: {
    time: '时间',
    contract: '合约',
    account: '账户',
    side: '买卖',
    orderType: '类型',
    qty: '手数',
    filled: '已成交',
    remaining: '剩余',
    price: '价格',
    averagePrice: '成交均价',
    status: '状态',
    timeInForce: '有效期',
    clientOrderId: '客户订单号',
    orderId: '订单号',
    amendment: '改单',
    error: '错误',
    action: '操作',
  },
  actions: {
    cancel: '撤单',
  },
}
