import type { MessageSchema } from '../../index'
import accounts from './accounts'
import { recoveryGroups, rollback, updates, windowFooter } from './app-update'
import adapterManagement from './adapter-management'
import errors from './errors'
import guides from './guides'
import instruments from './instruments'
import latencyMonitor from './latency-monitor'
import marketDepth from './market-depth'
import optionsPayoff from './options-payoff'
import orderEntry from './order-entry'
import orderValues from './order-values'
import orders from './orders'
import positions from './positions'
import productCatalog from './product-catalog'
import settingsView from './settings-view'
import settlement from './settlement'
import sharedCharts from './shared-charts'
import spreader from './spreader'
import tradeFills from './trade-fills'
import recap from './recap'
import monitoring from './monitoring'
import watchlist from './watchlist'

const messages: MessageSchema = {
  app: {
    name: 'Ozmira Halvo',
  },
  connections: {
    lost: {
      title: '经纪商连接已断开',
      message: '{name} 已与经纪商断开连接。重新连接之前，无法通过该连接发送任何内容。',
    },
  },
  windowElsewhere: {
    title: '此窗口已在另一个标签页中打开',
    message:
      '最后打开它的标签页现在显示该窗口，此标签页已无法使用。重新加载此标签页即可在这里显示该窗口。',
  },
  windowClosed: {
    title: '此窗口已关闭',
    message: '程序已关闭此窗口，此标签页已无法使用，可以将其关闭。',
  },
  login: {
    title: '登录',
    username: '用户名',
    password: '密码',
    usernamePlaceholder: '本地配置名称',
    passwordPlaceholder: '密码',
    fieldRequired: '{field}为必填项',
    rememberCredentials: '记住账号和密码',
    rememberedUsernames: '已记住的配置',
    showPassword: '显示密码',
    hidePassword: '隐藏密码',
    submit: '登录',
    invalidCredentials: '用户名或密码无效',
    or: '或',
    createAccount: '创建账户',
    startup: {
      initializing: '正在初始化...',
      summary: '正在启动并连接适配器（已完成 {completed}/{total}）',
      waitingToStart: '等待启动',
      phase: {
        unloaded: '等待启动',
        loading: '加载中',
        loaded: '已加载',
        unloading: '卸载中',
        failed: '加载/卸载失败',
      },
      connection: {
        configured: '已配置',
        connecting: '连接中',
        connected: '已连接',
        disconnected: '已断开',
        failed: '失败',
      },
      products: '产品',
      productsPhase: {
        loading: '加载中',
        ready: '就绪',
        failed: '失败',
      },
      stage: {
        vkmStarting: '第 1 步（共 2 步）：正在启动 VKM 适配器实例...',
        vkmAuthenticating: '第 2 步（共 2 步）：正在验证 VKM 会话...',
        tessaroStarting: '第 1 步（共 2 步）：正在启动 tessaro 实例...',
        connectingSaved: '第 2 步（共 2 步）：正在连接已保存的经纪商连接...',
      },
    },
  },
  signupDialog: {
    title: '创建账户',
    intro: '请提供您的联系方式，我们将协助您开始使用 {product}。',
    continue: '点击“开始使用”前往注册门户。',
    fullName: '姓名',
    fullNamePlaceholder: '张三',
    email: '电子邮箱',
    emailPlaceholder: 'zhang.san@example.com',
    company: '公司',
    companyPlaceholder: '您的公司（可选）',
    phone: '电话',
    phonePlaceholder: '+86 10 5555 0100',
    invalid: '请输入您的姓名和有效的电子邮箱地址。',
    getStarted: '开始使用',
    cancel: '取消',
  },
  placeholder: {
    notBuilt: '此页面尚不可用。',
  },
  menu: {
    monitoring: '监控',
    watchlist: '自选',
    orderEntry: '下单',
    orders: '委托',
    positions: '持仓',
    accounts: '账户',
    trades: '成交',
    dashboard: '仪表盘',
    marketDepth: '市场深度',
    horizontalDom: '横向 DOM',
    options: '期权',
    ivSurface: '波动率曲面',
    optionsPayoff: '期权损益',
    settlementStatements: '结算单',
    spreaderBuilder: '价差组合',
    userGuides: '用户指南',
    stats: '统计',
    settings: '设置',
  },
  dockview: {
    popupTitle: '弹出窗口',
    unknownPanel: '此版本不提供页面“{name}”。',
    unknownUntitledPanel: '此版本不提供此页面。',
    renameTab: '页面标题',
    closeTab: '关闭页面',
    noLayoutKey: '此窗口未指定要显示的页面。',
    moving: '正在移动页面…',
    moveFailed: '页面未能移动，仍保留在源窗口中。请在两个窗口都就绪后重试。',
    moveUncertain: '页面已保存在此窗口中，但源窗口未确认移动。关闭重复页面前请检查两个窗口。',
    popupWaiting: '新窗口打开后页面即移入：请在15秒内打开该窗口，否则页面保留在此窗口中。',
    popupOpenFailed: '弹出窗口未确认已打开。重试前请检查已打开的窗口。',
    closeNotice: '关闭消息',
    popOut: '在新窗口中打开',
  },
  watchlistPanel: watchlist,
  priceMonitor: {
    add: '添加价格监控',
    edit: '编辑价格监控',
    typeMonitors: '{type}监控：已启用 {count} 条',
  },
  strategyContractEditor: {
    createTitle: '新建策略合约',
    editTitle: '编辑策略合约 - {contract}',
    bootstrapFailed: '策略合约编辑器无法加载。请关闭此窗口后重试。',
  },
  windowHeader: {
    toggleTheme: '切换主题',
    language: '语言',
  },
  lang: {
    en: 'English',
    zh: '中文',
  },
  settings: {
    ...settingsView,
    groups: { ...settingsView.groups, ...recoveryGroups },
    rollback,
    uiScaleOption: {
      standard: '{value}%',
      tv: '{value}% · 电视',
    },
    textScaleOption: '{value}%',
    updates,
  },
  windowFooter,
  // A grid's context menu: the resets of its filters and columns, the row's copy; the notices of
  // its export.
  grid: {
    copy: '复制',
    copyWithHeaders: '连同表头复制',
    resetFilters: '重置筛选',
    resetColumns: '重置列',
  },
  exportNotification: {
    savedTitle: '导出完成',
    saved: '文件已导出到：{path}',
    failedTitle: '导出失败',
    failed: '文件无法导出，未保存任何文件。',
    failedBecause: '文件无法导出，未保存任何文件。（{reason}）',
  },
  windowShell: {
    collapse: '收起',
    expand: '展开',
  },
  linkGroup: {
    title: '联动分组',
    none: '不联动',
    groupA: '分组 A',
    groupB: '分组 B',
    groupC: '分组 C',
    create: '新建分组',
    rename: '重命名',
    delete: '删除',
    label: '名称',
    color: '颜色',
    save: '保存',
    cancel: '取消',
    deleteTitle: '删除联动分组',
    deleteMessage: '删除分组“{label}”？其中的窗口将取消联动。',
  },
  exitConfirmation: {
    title: '确认退出',
    message: '退出 Halvo？所有打开的窗口都将关闭。',
    confirm: '退出',
    cancel: '取消',
  },
  workspaceDialog: {
    open: '工作区',
    title: '工作区',
    active: '当前',
    activeWorkspace: '当前工作区：{name}',
    newWorkspace: '新工作区名称',
    create: '新建',
    renameTo: '新名称',
    rename: '重命名',
    delete: '删除',
    reset: '重置',
    resetAll: '全部重置',
    switch: '切换',
    cancel: '取消',
    confirmTitle: '工作区',
    confirmOk: '确定',
    confirmReset: "将工作区 '{workspaceId}' 重置为 Classic？这会删除其已保存的布局文件。",
    confirmResetActive:
      "将工作区 '{workspaceId}' 重置为 Classic？这会删除其已保存的布局文件并重新加载当前工作区。",
    confirmResetAll: '重置所有工作区？这会删除它们已保存的布局，并打开一个全新的 Classic 工作区。',
    confirmDelete: "删除工作区 '{workspaceId}'？其已保存的布局将被移除。",
    recovery:
      '此工作区操作耗时过长，可能仍会完成。您可以关闭此对话框。请先重启 Halvo，再进行其他工作区更改。',
  },
  mainHeader: {
    userMenu: '用户菜单',
    logout: '退出登录',
  },
  logoutConfirmation: {
    title: '确认退出登录',
    message: '退出登录将保存当前工作区并关闭所有打开的窗口。',
    question: '是否继续？',
    confirm: '退出登录',
    cancel: '取消',
  },
  accounts,
  adapterManagement,
  errors,
  guides,
  instruments,
  optionsPayoff,
  orderEntry,
  orderValues,
  marketDepth,
  orders,
  positions,
  productCatalog,
  settlement,
  sharedCharts,
  spreader,
  tradeFills,
  latencyMonitor,
  recap,
  monitoring,
  closeConfirm: {
    panelTitle: '确认关闭标签页',
    panelContent: '要关闭这个标签页吗？',
    groupTitle: '确认关闭分组',
    groupContent: '要关闭这个分组吗？',
    closePanel: '关闭标签页',
  },
  orderEntryPanel: {
    uiSettings: {
      tooltip: '提单显示设置',
      title: '提单显示设置',
      joinActions: '显示挂买一和挂卖一按钮',
    },
  },
  common: {
    actions: { cancel: '取消', resetAll: '全部重置', closeGroup: '关闭分组' },
    group: '分组',
  },
}

export default messages
