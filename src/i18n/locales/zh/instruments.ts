// 各面板中合约的显示名称。
export default {
  strategyExchange: '策略',
}
