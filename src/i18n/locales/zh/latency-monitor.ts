// 延迟监控（主窗口的统计页）。各段延迟的名称在所有语言中保持技术名称。
export default {
  title: '延迟监控',
  stream: '数据流',
  total: '总计（毫秒）',
  average: '最近 {count} 次平均',
  longest: '最近 {count} 次最长',
  note: '页面显示期间，各数据流最近一次更新从经纪商连接到本页面每一段所用的毫秒数。',
  streams: {
    prices: '价格',
    depth: '深度',
    orders: '委托',
    fills: '成交',
  },
}
