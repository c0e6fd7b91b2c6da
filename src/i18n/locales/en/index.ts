import adapterManagement from './adapter-management'
import errors from './errors'

export default {
  app: {
    name: 'Ozmira Halvo',
  },
  login: {
    title: 'Sign in',
    username: 'Username',
    password: 'Password',
    usernamePlaceholder: 'Local profile name',
    passwordPlaceholder: 'Password',
    fieldRequired: '{field} is required',
    rememberCredentials: 'Remember account and password',
    rememberedUsernames: 'Remembered profiles',
    showPassword: 'Show password',
    hidePassword: 'Hide password',
    submit: 'Sign in',
    invalidCredentials: 'Invalid username or password',
    or: 'or',
    createAccount: 'Create an Account',
    startup: {
      initializing: 'Initializing...',
      summary: 'Starting and connecting adapters ({completed}/{total} finished)',
      waitingToStart: 'Waiting to start',
      phase: {
        unloaded: 'Waiting to start',
        loading: 'Loading',
        loaded: 'Loaded',
        unloading: 'Unloading',
        failed: 'Load/unload failed',
      },
      connection: {
        configured: 'Configured',
        connecting: 'Connecting',
        connected: 'Connected',
        disconnected: 'Disconnected',
        failed: 'Failed',
      },
      products: 'Products',
      productsPhase: {
        loading: 'Loading',
        ready: 'Ready',
        failed: 'Failed',
      },
      stage: {
        vkmStarting: 'Stage 1 of 2: starting VKM adapter instance...',
        vkmAuthenticating: 'Stage 2 of 2: authenticating VKM session...',
        tessaroStarting: 'Stage 1 of 2: starting tessaro instance...',
        connectingSaved: 'Stage 2 of 2: connecting saved broker connections...',
      },
    },
  },
  signupDialog: {
    title: 'Create an Account',
    intro: 'Provide your contact details and we will help you onboard to {product}.',
    continue: 'Choose "Get Started" to continue to the sign-up portal.',
    fullName: 'Full Name',
    fullNamePlaceholder: 'Jane Doe',
    email: 'Email',
    emailPlaceholder: 'jane.doe@example.com',
    company: 'Company',
    companyPlaceholder: 'Your firm (optional)',
    phone: 'Phone',
    phonePlaceholder: '+1 555 0100',
    invalid: 'Please enter your name and a valid email address.',
    getStarted: 'Get Started',
    cancel: 'Cancel',
  },
  placeholder: {
    notBuilt: 'This page is not available yet.',
  },
  // The titles of the pages a new workspace starts with.
  menu: {
    watchlist: 'Watchlist',
    orderEntry: 'Order Entry',
    orders: 'Orders',
    positions: 'Positions',
    trades: 'Trade Fills',
  },
  // Titles of the windows a page opens.
  dockview: {
    popupTitle: 'Popup',
  },
  watchlistPanel: {
    marketDepthTitle: 'Market Depth',
    marketDepthTitleWithInstrument: 'Market Depth - {instrument}',
  },
  monitoringWindow: {
    title: 'Monitoring - {contract}',
  },
  strategyContractEditor: {
    createTitle: 'New Strategy Contract',
    editTitle: 'Edit Strategy Contract - {contract}',
  },
  windowShell: {
    collapse: 'Collapse',
    expand: 'Expand',
  },
  // The linked group control of a window's footer.
  linkGroup: {
    title: 'Linked group',
    none: 'No group',
    groupA: 'Group A',
    groupB: 'Group B',
    groupC: 'Group C',
    create: 'New group',
    rename: 'Rename',
    delete: 'Delete',
    label: 'Name',
    color: 'Colour',
    save: 'Save',
    cancel: 'Cancel',
    deleteTitle: 'Delete linked group',
    deleteMessage: 'Delete the group "{label}"? Its windows are unlinked.',
  },
  exitConfirmation: {
    title: 'Confirm Exit',
    message: 'Exit Halvo? All open windows will close.',
    confirm: 'Exit',
    cancel: 'Cancel',
  },
  adapterManagement,
  errors,
}
