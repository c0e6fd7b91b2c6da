// The adapter management commands as the page invokes them. Each answers the snapshot the back end
// holds after the request; a refusal is logged, shown as the localised error notification and
// passed on to the caller.

import { invokeCommand } from '@/api'
import { showRefusal } from '@/error'
import type {
  AdapterLifecycleRequest,
  AdapterManagementMutation,
  AdapterManagementSnapshot,
} from '@/shared/events.generated'

export function getAdapterManagement(): Promise<AdapterManagementSnapshot> {
  return invokeCommand<'get_adapter_management', AdapterManagementSnapshot>(
    'get_adapter_management',
  )
}

export function mutateAdapterManagement(
  mutation: AdapterManagementMutation,
): Promise<AdapterManagementSnapshot> {
  return invokeCommand<'mutate_adapter_management', AdapterManagementSnapshot>(
    'mutate_adapter_management',
    { mutation },
  )
}

/**
 * Loads or unloads one instance. `notifies` decides, once the refusal is known, whether it is
 * still worth a notification (a request that a newer one replaced is not).
 */
export async function setAdapterLoaded(
  request: AdapterLifecycleRequest,
  notifies: (failure: unknown) => boolean = () => true,
): Promise<AdapterManagementSnapshot> {
  try {
    return await invokeCommand<'set_adapter_loaded', AdapterManagementSnapshot>(
      'set_adapter_loaded',
      { request },
      { silent: true },
    )
  } catch (failure) {
    if (notifies(failure)) showRefusal(failure)
    throw failure
  }
}
