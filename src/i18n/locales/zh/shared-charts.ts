// 图表文本。
export default {
  loadFailed: '无法加载图表。',
  retry: '重试',
  current: '当前：{value}',
  breakEven: '平衡点{index}：{value}',
  underlyingPrice: '标的价格',
  pnl: '盈亏',
  profitZone: '盈利区间',
  lossZone: '亏损区间',
  pnlShort: '盈亏',
  price: '价格',
}
