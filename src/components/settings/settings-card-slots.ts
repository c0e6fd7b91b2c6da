// The places of the settings view that cards of other areas fill: the monitoring card after Order
// Alerts, the rollback card after it. Their areas register them; an empty place shows nothing.
import { markRaw, shallowReactive, type Component } from 'vue'

export type SettingsCardSlot = 'monitoring' | 'rollback'

const cards = shallowReactive(new Map<SettingsCardSlot, Component>())

export function registerSettingsCard(slot: SettingsCardSlot, card: Component): void {
  cards.set(slot, markRaw(card))
}

export function settingsCardOf(slot: SettingsCardSlot): Component | undefined {
  return cards.get(slot)
}

/** Forgets the registered cards (tests). */
export function clearSettingsCards(): void {
  cards.clear()
}
