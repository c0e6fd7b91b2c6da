// 用户指南视图。
export default {
  documentation: '文档',
  onThisPage: '本页目录',
  search: '搜索指南',
  openGuide: '打开用户指南',
  refresh: '刷新指南',
  loading: '正在加载用户指南…',
  loadError: '无法加载用户指南。',
  resizeNavigation: '调整指南导航宽度',
  lastUpdated: '最后验证',
  empty: '暂无可用用户指南。',
  noMatch: '没有与“{query}”匹配的指南。',
}
