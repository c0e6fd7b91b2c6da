// The settings commands as the page invokes them. A settings edit answers the settings the back end
// holds after it together with their revision, by which the windows order what they receive; the
// theme and language switches answer only that they were saved. Every wrapper but the read shows a
// refusal as the localised notice and passes it on to the caller; the read stays quiet, since a
// window that cannot read the settings keeps the ones it was opened with.

import { invokeCommand } from './invoke-command'
import type {
  AppSettingsUpdateRequest,
  BootstrapAppSettings,
  Language,
  PersistedAppSettingsCommit,
  Theme,
} from '@/shared/events.generated'

/** The settings object with the revision it is at (`window.__APP_SETTINGS__` has the same form). */
export type RevisionedAppSettings = BootstrapAppSettings & { settingsRevision: number }

export function updateAppSettings(
  req: AppSettingsUpdateRequest,
): Promise<PersistedAppSettingsCommit> {
  return invokeCommand<'update_app_settings', PersistedAppSettingsCommit>('update_app_settings', {
    req,
  })
}

export async function changeTheme(theme: Theme): Promise<void> {
  await invokeCommand<'change_theme', string>('change_theme', { req: { new_theme: theme } })
}

export async function changeLanguage(language: Language): Promise<void> {
  await invokeCommand<'change_language', string>('change_language', {
    req: { new_language: language },
  })
}

export function getAppSettings(): Promise<RevisionedAppSettings> {
  return invokeCommand<'get_app_settings', RevisionedAppSettings>(
    'get_app_settings',
    {},
    {
      silent: true,
    },
  )
}
