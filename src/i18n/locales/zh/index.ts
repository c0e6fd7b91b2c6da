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
  errors,
}

export default messages
