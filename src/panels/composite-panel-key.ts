// The key of one panel's stored state, as the back end builds it for the snapshots it sends: the
// window label, the layout key and the panel id joined by colons; a panel without a layout key (or
// with an empty one) has two colons in a row. Snapshots are looked up by it.

/** "<window>:<layout key>:<panel id>", or "<window>::<panel id>" without a layout key. */
export function compositePanelKey(
  windowLabel: string,
  dockviewKey: string | null | undefined,
  panelId: string,
): string {
  return `${windowLabel}:${dockviewKey ?? ''}:${panelId}`
}
