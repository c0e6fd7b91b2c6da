// The update flow as the store and the rollback card call it.
import {
  checkForAppUpdate,
  checkRollbackReleases,
  installPendingAppUpdate,
  type RollbackReleaseHistory,
  type UpdateDownloadCallback,
  type UpdaterCheckResult,
} from './app_updater'

export class UpdateService {
  static checkForUpdate(): Promise<UpdaterCheckResult> {
    return checkForAppUpdate()
  }

  static installPendingUpdate(onEvent: UpdateDownloadCallback): Promise<never> {
    return installPendingAppUpdate(onEvent)
  }

  static checkRollbackReleases(): Promise<RollbackReleaseHistory> {
    return checkRollbackReleases()
  }
}
