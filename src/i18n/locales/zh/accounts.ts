// 交易账户：下单面板的连接选择与账户面板。
export default {
  router: {
    label: '路由',
    autoLinked: '自动关联',
    select: '选择路由',
  },
}
