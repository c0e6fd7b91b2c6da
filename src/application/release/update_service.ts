// The update flow as the store and the rollback card call it.
import { FileService } from '@/application/services/file_services/file_service'
import type { FileDownloadProgress } from '@/application/services/file_services/file_cm'
import { assertCompatibleReleaseVersion } from './release-policy'
import {
  checkForAppUpdate,
  checkRollbackReleases,
  installPendingAppUpdate,
  type RollbackRelease,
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

  /**
   * The older release's installer saved in Downloads; its path. A version of another generation
   * is refused here, before anything is sent.
   */
  static async downloadRollbackRelease(
    release: RollbackRelease,
    onProgress?: (progress: FileDownloadProgress) => void,
  ): Promise<string> {
    assertCompatibleReleaseVersion(release.version)
    return FileService.download(
      {
        command: 'download_rollback_installer',
        args: { url: release.url, version: release.version },
        progressEvent: 'rollback-download-progress',
      },
      onProgress,
    )
  }
}
