// 结算单面板及其结算单阅读器。
export default {
  account: '账户',
  selectAccount: '选择 CTP 账户',
  noAccounts: '连接 CTP 账户后即可查看其最新结算单。',
  title: '每日结算单',
  connection: '连接',
  statementDate: '结算单日期',
  tradingDay: '交易日',
  incomplete: '结算确认不可用或不完整。交易仍被阻止；请重新连接或联系您的期货公司。',
  brokerStatement: '期货公司结算单',
  original: '期货公司原始内容，数字与表格对齐均保持原样。',
  noStatement: '本会话的结算单不可用。',
  reviewed: '我已阅读此账户的结算单。',
  decline: '暂不确认',
  acknowledge: '确认结算单',
  outcomeChecking: '确认已发送，但未能及时收到答复，正在核对其结果。',
  ordersUnavailable: '在启用 CTP 委托操作之前，仍无法提交委托。',
}
