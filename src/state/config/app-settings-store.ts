// The program's settings as this window reads them at the moment of use: loaded once signed in,
// forgotten at sign-out. Only the settings the built panels read are kept so far; the settings
// pages fill in the rest here.
import { defineStore } from 'pinia'
import { shallowRef, watch } from 'vue'
import { invokeCommand } from '@/api'
import { useAuthStore } from '@/state/auth/auth-store'

export interface AppSettingsView {
  hideStrategyContractPrefix: boolean
  orderAlertSoundEnabled: boolean
}

const DEFAULTS: AppSettingsView = {
  hideStrategyContractPrefix: false,
  orderAlertSoundEnabled: true,
}

export function fetchAppSettings(): Promise<Partial<AppSettingsView>> {
  return invokeCommand<'get_app_settings', Partial<AppSettingsView>>(
    'get_app_settings',
    {},
    {
      silent: true,
    },
  )
}

export const useAppSettingsStore = defineStore('app-settings', () => {
  const settings = shallowRef<AppSettingsView>({ ...DEFAULTS })
  const loaded = shallowRef(false)
  let generation = 0

  async function load(): Promise<void> {
    const owner = ++generation
    const read = await fetchAppSettings()
    if (owner !== generation) return
    settings.value = {
      hideStrategyContractPrefix: read.hideStrategyContractPrefix === true,
      orderAlertSoundEnabled: read.orderAlertSoundEnabled !== false,
    }
    loaded.value = true
  }

  function clear(): void {
    generation += 1
    settings.value = { ...DEFAULTS }
    loaded.value = false
  }

  const auth = useAuthStore()
  watch(
    () => auth.isAuthenticated,
    (signedIn) => {
      if (!signedIn) clear()
      else
        load().catch((failure: unknown) => console.error('[settings] could not be read', failure))
    },
    { immediate: true },
  )

  return {
    settings,
    loaded,
    load,
    clear,
    hideStrategyContractPrefix: () => settings.value.hideStrategyContractPrefix,
    orderAlertSoundEnabled: () => settings.value.orderAlertSoundEnabled,
  }
})
