import type { MessageSchema } from '../../index'
import errors from './errors'

const messages: MessageSchema = {
  app: {
    name: 'Ozmira Halvo',
  },
  login: {
    title: '登录',
  },
  errors,
}

export default messages
