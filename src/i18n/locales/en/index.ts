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

export default {
  app: {
    name: 'Ozmira Halvo',
  },
  connections: {
    lost: {
      title: 'Broker connection lost',
      message:
        '{name} is no longer connected to its broker. Nothing can be sent through it until it is connected again.',
    },
  },
  windowElsewhere: {
    title: 'This window is open in another tab',
    message:
      'The tab that opened it last shows it now, and this one no longer works. Reload this tab to show the window here instead.',
  },
  windowClosed: {
    title: 'This window is closed',
    message: 'The program closed this window, and this tab no longer works. You can close it.',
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
  // The titles of the pages a new workspace starts with, and of Main's dock pages in its menu.
  menu: {
    monitoring: 'Monitor',
    watchlist: 'Watchlist',
    orderEntry: 'Order Entry',
    orders: 'Orders',
    positions: 'Positions',
    accounts: 'Accounts',
    trades: 'Trade Fills',
    dashboard: 'Dashboard',
    marketDepth: 'Market Depth',
    horizontalDom: 'Horizontal DOM',
    options: 'Options',
    ivSurface: 'IV Surface',
    optionsPayoff: 'Options Payoff',
    settlementStatements: 'Settlement Statements',
    spreaderBuilder: 'Spreader Builder',
    userGuides: 'User Guides',
    stats: 'Stats',
    settings: 'Settings',
  },
  // Titles of the windows a page opens, and the dock views' own texts.
  dockview: {
    popupTitle: 'Popup',
    unknownPanel: 'The page "{name}" is not available in this version.',
    unknownUntitledPanel: 'This page is not available in this version.',
    renameTab: 'Page title',
    closeTab: 'Close page',
    noLayoutKey: 'This window names no page to show.',
    moving: 'Moving page…',
    moveFailed:
      'The page could not be moved. It remains in the source window. Try again when both windows are ready.',
    moveUncertain:
      'The page was saved in this window, but the source window did not confirm the move. Check both windows before closing a duplicate.',
    popupWaiting:
      'The pages move into the new window once it opens: open it within 15 seconds, or they stay here.',
    popupOpenFailed: 'The popup did not confirm opening. Check open windows before retrying.',
    closeNotice: 'Close message',
    popOut: 'Open in a new window',
  },
  watchlistPanel: watchlist,
  priceMonitor: {
    add: 'Add price monitor',
    edit: 'Edit price monitors',
    typeMonitors: '{type} monitors: {count} enabled',
  },
  strategyContractEditor: {
    createTitle: 'New Strategy Contract',
    editTitle: 'Edit Strategy Contract - {contract}',
    bootstrapFailed:
      'The Strategy Contract editor could not load. Close this window and try again.',
  },
  // The window header's theme and language controls.
  windowHeader: {
    toggleTheme: 'Switch theme',
    language: 'Language',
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
      tv: '{value}% · TV',
    },
    textScaleOption: '{value}%',
    updates,
  },
  windowFooter,
  // A grid's context menu: the resets of its filters and columns, the row's copy; the notices of
  // its export.
  grid: {
    copy: 'Copy',
    copyWithHeaders: 'Copy with Headers',
    resetFilters: 'Reset Filters',
    resetColumns: 'Reset Columns',
  },
  exportNotification: {
    savedTitle: 'Export complete',
    saved: 'The file was exported to: {path}',
    failedTitle: 'Export failed',
    failed: 'The file could not be exported. No file was saved.',
    failedBecause: 'The file could not be exported. No file was saved. ({reason})',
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
  workspaceDialog: {
    open: 'Workspaces',
    title: 'Workspaces',
    active: 'Active',
    activeWorkspace: 'Active workspace: {name}',
    newWorkspace: 'New workspace name',
    create: 'Create',
    renameTo: 'New name',
    rename: 'Rename',
    delete: 'Delete',
    reset: 'Reset',
    resetAll: 'Reset all',
    switch: 'Switch',
    cancel: 'Cancel',
    confirmTitle: 'Workspaces',
    confirmOk: 'OK',
    confirmReset:
      "Reset workspace '{workspaceId}' to Classic? This removes its saved layout files.",
    confirmResetActive:
      "Reset workspace '{workspaceId}' to Classic? This removes its saved layout files and reloads the active workspace.",
    confirmResetAll:
      'Reset all workspaces? This deletes their saved layouts and opens a fresh Classic workspace.',
    confirmDelete: "Delete workspace '{workspaceId}'? Its saved layouts are removed.",
    recovery:
      'This workspace action took too long and may still complete. You can close this dialog. Restart Halvo before making further workspace changes.',
  },
  // Main's header: the signed-in user's menu.
  mainHeader: {
    userMenu: 'User menu',
    logout: 'Logout',
  },
  logoutConfirmation: {
    title: 'Confirm Logout',
    message: 'Logging out will save your current workspace and close all open windows.',
    question: 'Continue?',
    confirm: 'Logout',
    cancel: 'Cancel',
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
    panelTitle: 'Confirm Tab Close',
    panelContent: 'Close this tab?',
    groupTitle: 'Confirm Group Close',
    groupContent: 'Close this group?',
    closePanel: 'Close Tab',
  },
  orderEntryPanel: {
    uiSettings: {
      tooltip: 'Order Entry UI Settings',
      title: 'Order Entry UI Settings',
      joinActions: 'Show Join Bid / Ask buttons',
    },
  },
  common: {
    actions: { cancel: 'Cancel', resetAll: 'Reset All', closeGroup: 'Close Group' },
    group: 'Group',
  },
}
