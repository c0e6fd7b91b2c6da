// The footer's update button and its install dialog (settings.updates, windowFooter).
export const updates = {
  checking: 'Checking for updates...',
  upToDate: 'Version {version} is up to date.',
  installing: 'Installing update...',
  warnings: {
    platformUnavailable: 'No signed update is published for this platform yet.',
  },
  actions: {
    updateNow: 'Update Now',
    later: 'Later',
  },
  dialog: {
    title: 'Update to {version}',
    content: 'A signed Ozmira Halvo update is available. Install it now?',
    restartWarning:
      'The app will close and restart after the update is installed. Please save your work before continuing.',
  },
  progress: {
    waiting: 'Preparing update...',
    downloadingUnknown: 'Downloading update...',
    downloadingKnown: 'Downloading update... {percent}%',
    installing: 'Installing update...',
  },
  errors: {
    checkFailed: 'Update check failed. Check your network or contact support.',
    staleSelection: 'The available update changed. Close this dialog and check again.',
  },
}

export const windowFooter = {
  updateChecking: 'Checking updates...',
  updateUpToDate: 'Up to date',
  updateAvailableHint: 'Update v{version}',
  updateInstalling: 'Installing update...',
  updateWarning: 'Update warning',
  updateFailed: 'Update failed',
}
