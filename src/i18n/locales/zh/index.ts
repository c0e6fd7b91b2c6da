import type { MessageSchema } from '../../index'
import adapterManagement from './adapter-management'
import errors from './errors'

const messages: MessageSchema = {
  app: {
    name: 'Ozmira Halvo',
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
    watchlist: '自选',
    orderEntry: '下单',
    orders: '委托',
    positions: '持仓',
    trades: '成交',
  },
  dockview: {
    popupTitle: '弹出窗口',
  },
  watchlistPanel: {
    marketDepthTitle: '市场深度',
    marketDepthTitleWithInstrument: '市场深度 - {instrument}',
  },
  monitoringWindow: {
    title: '监控 - {contract}',
  },
  strategyContractEditor: {
    createTitle: '新建策略合约',
    editTitle: '编辑策略合约 - {contract}',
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
  adapterManagement,
  errors,
}

export default messages
