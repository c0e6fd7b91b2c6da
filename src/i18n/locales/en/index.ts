import errors from './errors'

export default {
  app: {
    name: 'Ozmira Halvo',
  },
  login: {
    title: 'Sign in',
  },
  errors,
}
