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

// The settings' Recovery card (settings.groups.recovery*, settings.rollback).
export const recoveryGroups = { recovery: 'Recovery', recoveryHint: 'Rollback support' }

export const rollback = {
  description:
    'Use previous stable rollback when the current installed version has a blocking issue.',
  checking: 'Checking rollback versions...',
  available: '{count} rollback versions are available.',
  none: 'No rollback versions are published for this app variant.',
  optionLabel: 'Version {version}',
  actions: {
    rollback: 'Rollback',
    downloadWindows: 'Download Installer',
    downloadMacos: 'Download Archive',
    checkedDownloads: 'I checked Downloads for {version}',
    retry: 'Retry',
  },
  dialog: {
    title: 'Rollback to {version}',
    contentWindows:
      'Ozmira Halvo will download and open the selected rollback installer, then close automatically. If Windows blocks the downgrade, uninstall the current version first, then run the installer again.',
    contentMacos:
      'Ozmira Halvo will download the selected rollback archive to Downloads. The app will not close automatically; follow support instructions to replace the app manually.',
  },
  progress: {
    downloadingKnownWindows: 'Downloading rollback installer... {percent}%',
    downloadingUnknownWindows: 'Downloading rollback installer...',
    downloadingKnownMacos: 'Downloading rollback archive... {percent}%',
    downloadingUnknownMacos: 'Downloading rollback archive...',
  },
  notifications: {
    downloadedWindows: 'Rollback installer saved and opened: {path}',
    downloadedMacos: 'Rollback archive saved: {path}',
    unavailable: 'No rollback installer is available for this app variant.',
  },
  downloadedPathWindows: 'Installer saved to {path}.',
  downloadedPathMacos:
    'Rollback archive saved to {path}. Follow support instructions to replace the app manually.',
  errors: {
    checkFailed: 'Rollback check failed. Check your network or contact support.',
    downloadFailedWindows:
      'Rollback installer download failed. Check your network or contact support.',
    downloadFailedMacos: 'Rollback archive download failed. Check your network or contact support.',
    downloadOutcomeUnknown:
      'The download for version {version} timed out. Its file may still appear. Check Downloads for version {version} before trying again.',
  },
}
