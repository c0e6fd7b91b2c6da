// The settings commands as the stores reach them: one object over the command wrappers, one to
// one, so that a store can be given another in a test.
import {
  changeLanguage,
  changeTheme,
  getAppSettings,
  updateAppSettings,
  type RevisionedAppSettings,
} from '@/api/settings_cm'
import type {
  AppSettingsUpdateRequest,
  Language,
  PersistedAppSettingsCommit,
  Theme,
} from '@/shared/events.generated'

export interface SettingsServiceApi {
  getAppSettings(): Promise<RevisionedAppSettings>
  updateAppSettings(req: AppSettingsUpdateRequest): Promise<PersistedAppSettingsCommit>
  changeTheme(theme: Theme): Promise<void>
  changeLanguage(language: Language): Promise<void>
}

export const SettingsService: SettingsServiceApi = {
  getAppSettings,
  updateAppSettings,
  changeTheme,
  changeLanguage,
}
