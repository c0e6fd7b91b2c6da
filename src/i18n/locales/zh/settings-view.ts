// 设置视图及其卡片（缩放选项的标签在 index.ts 中）。
export default {
  groups: {
    display: '显示',
    displayHint: '视觉缩放与间距',
    interaction: '交互',
    interactionHint: '确认与行为',
    orderAlerts: '订单警报',
    orderAlertsHint: '超时与声音提醒',
  },
  actions: { resetCard: '重置此卡片' },
  uiScale: '界面缩放',
  textScale: '文字大小',
  tvMode: { active: '电视模式' },
  density: {
    label: '密度',
    compact: '紧凑',
    comfortable: '舒适',
    spacious: '宽松',
  },
  marketPriceFlash: '行情价格闪烁',
  hideStrategyContractPrefix: '隐藏策略合约前缀',
  textColor: {
    group: '文字颜色',
    primary: '主要文字',
    secondary: '次要文字',
    table: '表格文字',
    resetAll: '重置全部文字颜色',
    resetPrimary: '重置主要文字颜色',
    resetSecondary: '重置次要文字颜色',
    resetTable: '重置表格文字颜色',
  },
  closeConfirmation: { label: '标签页关闭确认' },
  orderConfirmations: {
    add: '新增订单确认',
    amend: '改单确认',
    cancel: '撤单确认',
  },
  windowLinking: { autoLinkPopupWindows: '新弹窗自动关联' },
  orderAlerts: {
    timeout: '订单警报超时',
    sound: '订单警报声音',
    soundRepeat: '重复播放警报声音',
    repeatInterval: '重复间隔',
  },
  helper: {
    grouping: '设置按显示、交互与恢复行为分组展示。',
    scaleDensity:
      '界面缩放控制界面几何尺寸。文字大小控制可读文字，包括表格数值；表格行和表头会在需要时增高以避免裁切。250% 和 300% 会启用适合投屏显示的电视模式。密度控制间距、内边距、表格行/表头空间和布局紧凑度。',
    textColors:
      '文字颜色仅应用于普通主要文字、次要文字和表格文字。交易状态、警报、禁用文字和语义颜色仍使用标准颜色。',
    persistDevice: '修改会立即生效，并持久化到此设备。',
    confirmBeforeClose: '关闭标签页或标签页分组前先弹出确认框。',
    orderConfirmations: '订单确认开关会应用到所有对应的下单、改单和撤单流程。',
    autoLinkPopupWindows: '从当前窗口弹出的新窗口会在可用时继承当前窗口的关联分组。',
    orderAlerts:
      '订单警报声音用于开启成交（包括部分成交）、拒绝的一次性声音以及超时警报。重复播放及间隔仅适用于激活中的超时警报。',
  },
}
