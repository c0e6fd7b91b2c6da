// The entries of Main's sidebar that are built so far, each with the page it shows.
import { registerShellMenuEntries } from '@/window/shell/shell-menu-registry'

export const ADAPTER_MANAGEMENT_MENU_KEY = 'adapter-management'

export function registerMainMenu(): void {
  registerShellMenuEntries('main', [
    {
      key: ADAPTER_MANAGEMENT_MENU_KEY,
      titleKey: 'adapterManagement.title',
      page: () => import('@/components/settings/adapter-management/AdapterManagementCard.vue'),
    },
  ])
}
