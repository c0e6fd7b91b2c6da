// The window's update state behind the footer's button: one check at a time (a second request
// shares the running one), the first badge's check and a forced re-check every four hours while a
// badge is shown, and the install with its download progress. The flow itself is the updater
// module's (src/application/release/app_updater).
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { UpdateService } from '@/application/release/update_service'
import type { RollbackRelease, UpdaterCheckResult } from '@/application/release/app_updater'
import type { FileDownloadProgress } from '@/application/services/file_services/file_cm'
import type { UpdateDownloadEvent } from '@/application/release/release_cm'

export const AUTO_REFRESH_INTERVAL_MS = 4 * 60 * 60 * 1000

export type AppUpdateStatus =
  'idle' | 'checking' | 'upToDate' | 'warning' | 'available' | 'installing' | 'error'
export type AppUpdateInstallPhase = 'idle' | 'downloading' | 'installing'

/** A rollback download of this window: running, or timed out with its outcome unknown. */
export interface RollbackAttempt {
  version: string
  url: string
  phase: 'downloading' | 'unknown'
  progress: FileDownloadProgress | null
}

function errorCodeOf(error: unknown): string | undefined {
  if (typeof error !== 'object' || error === null) return undefined
  const record = error as { errorCode?: unknown; errorKey?: unknown }
  if (record.errorCode === 'FL0002' || record.errorKey === 'FL0002') return 'FL0002'
  return undefined
}

export const useAppUpdateStore = defineStore('appUpdate', () => {
  const status = ref<AppUpdateStatus>('idle')
  // Kept by identity: a dialog opened for one result installs only while it is still the last.
  const lastResult = shallowRef<UpdaterCheckResult | null>(null)
  const lastError = shallowRef<unknown>(null)
  const installPhase = ref<AppUpdateInstallPhase>('idle')
  const downloadedBytes = ref(0)
  const downloadContentLength = ref<number | null>(null)
  const rollbackAttempt = ref<RollbackAttempt | null>(null)
  let runningCheck: Promise<UpdaterCheckResult | null> | null = null
  let refreshTimer: ReturnType<typeof setInterval> | null = null
  let refreshConsumers = 0

  const currentVersion = computed(() => lastResult.value?.currentVersion ?? null)
  const availableVersion = computed(() =>
    lastResult.value?.available ? (lastResult.value.version ?? null) : null,
  )
  const isChecking = computed(() => status.value === 'checking')
  const isAvailable = computed(() => status.value === 'available')
  const isInstalling = computed(() => status.value === 'installing')
  const hasWarning = computed(() => status.value === 'warning')
  const hasError = computed(() => status.value === 'error')
  const downloadProgressPercent = computed(() => {
    const length = downloadContentLength.value
    if (length === null || !(length > 0)) return null
    return Math.min(100, Math.floor((downloadedBytes.value / length) * 100))
  })

  function resetProgress(): void {
    installPhase.value = 'idle'
    downloadedBytes.value = 0
    downloadContentLength.value = null
  }

  function checkForUpdate(options: { force?: boolean } = {}): Promise<UpdaterCheckResult | null> {
    if (runningCheck) return runningCheck
    if (status.value === 'installing') return Promise.resolve(lastResult.value)
    if (!options.force && (status.value === 'checking' || status.value === 'available')) {
      return Promise.resolve(lastResult.value)
    }
    status.value = 'checking'
    lastError.value = null
    const check = (async () => {
      try {
        const result = await UpdateService.checkForUpdate()
        lastResult.value = result
        status.value = result.available ? 'available' : result.warning ? 'warning' : 'upToDate'
        return result
      } catch (error) {
        status.value = 'error'
        lastResult.value = null
        lastError.value = error
        throw error
      } finally {
        runningCheck = null
      }
    })()
    runningCheck = check
    return check
  }

  async function ensureChecked(): Promise<void> {
    if (status.value === 'idle') await checkForUpdate()
  }

  function startAutoRefresh(): void {
    refreshConsumers += 1
    if (refreshTimer !== null) return
    refreshTimer = setInterval(() => {
      checkForUpdate({ force: true }).catch(() => {})
    }, AUTO_REFRESH_INTERVAL_MS)
  }

  function stopAutoRefresh(): void {
    refreshConsumers = Math.max(0, refreshConsumers - 1)
    if (refreshConsumers === 0 && refreshTimer !== null) {
      clearInterval(refreshTimer)
      refreshTimer = null
    }
  }

  function onDownloadEvent(event: UpdateDownloadEvent): void {
    if (event.event === 'Started') {
      installPhase.value = 'downloading'
      downloadedBytes.value = 0
      downloadContentLength.value = event.data.contentLength ?? null
    } else if (event.event === 'Progress') {
      installPhase.value = 'downloading'
      downloadedBytes.value += event.data.chunkLength
    } else {
      installPhase.value = 'installing'
    }
  }

  async function installAvailableUpdate(
    confirmed: UpdaterCheckResult | null = lastResult.value,
  ): Promise<boolean> {
    if (
      runningCheck ||
      status.value === 'installing' ||
      !confirmed?.available ||
      confirmed !== lastResult.value
    ) {
      return false
    }
    status.value = 'installing'
    lastError.value = null
    resetProgress()
    try {
      await UpdateService.installPendingUpdate(onDownloadEvent)
    } catch (error) {
      status.value = 'error'
      lastError.value = error
      throw error
    }
    status.value = 'idle'
    lastResult.value = null
    resetProgress()
    return true
  }

  /** The release's installer saved; null at once while another attempt is present. */
  async function downloadRollbackRelease(release: RollbackRelease): Promise<string | null> {
    if (rollbackAttempt.value) return null
    const attempt: RollbackAttempt = {
      version: release.version,
      url: release.url,
      phase: 'downloading',
      progress: null,
    }
    rollbackAttempt.value = attempt
    try {
      return await UpdateService.downloadRollbackRelease(release, (progress) => {
        if (rollbackAttempt.value) rollbackAttempt.value.progress = progress
      })
    } catch (error) {
      // A step that missed its deadline may still have saved the file: the attempt stays until
      // the user has looked into Downloads.
      if (errorCodeOf(error) === 'FL0002' && rollbackAttempt.value)
        rollbackAttempt.value.phase = 'unknown'
      throw error
    } finally {
      if (rollbackAttempt.value?.phase === 'downloading') rollbackAttempt.value = null
    }
  }

  function acknowledgeRollbackDownload(
    attempt: RollbackAttempt | null = rollbackAttempt.value,
  ): void {
    if (
      attempt &&
      rollbackAttempt.value?.phase === 'unknown' &&
      rollbackAttempt.value.version === attempt.version
    )
      rollbackAttempt.value = null
  }

  return {
    status,
    rollbackAttempt,
    downloadRollbackRelease,
    acknowledgeRollbackDownload,
    lastResult,
    lastError,
    installPhase,
    downloadedBytes,
    downloadContentLength,
    currentVersion,
    availableVersion,
    isChecking,
    isAvailable,
    isInstalling,
    hasWarning,
    hasError,
    downloadProgressPercent,
    checkForUpdate,
    ensureChecked,
    startAutoRefresh,
    stopAutoRefresh,
    installAvailableUpdate,
    /** For tests: how many badges keep the re-check running. */
    refreshConsumerCount: () => refreshConsumers,
  }
})
