import type { MessageSchema } from '../../index'
import errors from './errors'

const messages: MessageSchema = {
  app: {
    name: 'Ozmira Halvo',
  },
  login: {
    title: '登录',
  },
  menu: {
    watchlist: '自选',
    orderEntry: '下单',
    orders: '委托',
    positions: '持仓',
    trades: '成交',
  },
  exitConfirmation: {
    title: '确认退出',
    message: '退出 Halvo？所有打开的窗口都将关闭。',
    confirm: '退出',
    cancel: '取消',
  },
  errors,
}

export default messages
