import { beforeEach, describe, expect, it, vi } from 'vitest'

const openMonitorWindow = vi.fn()
vi.mock('@/window/window-openers', () => ({
  openMonitorWindow: (...args: unknown[]) => openMonitorWindow(...args),
}))

import { monitorRuleNamesContract } from '@/components/monitoring/monitorPresentation'
import { comparisonRule, ES, NQ, valueRule } from '@/components/monitoring/testing/monitor-fixtures'
import type { MonitorRule } from '@/shared/events.generated'
import { priceMonitorContextActions } from './use-price-monitor-context-actions'

const t = (key: string) => `<${key}>`
const pausedOnEs: MonitorRule = { ...valueRule('p', ES), enabled: false }
const reference = comparisonRule('c', 'CME\\YM\\202612', NQ)
const rules = [pausedOnEs, reference]
const hasRules = (contract: string) => rules.some((r) => monitorRuleNamesContract(r, contract))

describe('price-monitor row actions', () => {
  beforeEach(() => openMonitorWindow.mockReset())

  it.each([
    { what: 'no text', contract: '', label: null },
    { what: 'two parts', contract: 'CME\\ES', label: null },
    { what: 'a blank part', contract: 'CME\\\\202503', label: null },
    { what: 'a contract without rules', contract: ' CME\\ES\\202503 ', label: 'add' },
    { what: 'a strategy without rules', contract: 'STRATEGY\\spread\\1', label: 'add' },
    // The positions panel's composite key, and an order's or a fill's contract id.
    { what: 'a contract with only a paused rule', contract: ES, label: 'edit' },
    { what: "a rule's reference contract", contract: NQ, label: 'edit' },
  ])('$what: $label', async ({ contract, label }) => {
    const actions = priceMonitorContextActions(contract, t, hasRules)
    expect(actions.map((a) => a.label)).toEqual(label ? [`<priceMonitor.${label}>`] : [])
    if (!label) return
    await actions[0]!.run()
    const symbol = contract.trim()
    expect(openMonitorWindow).toHaveBeenCalledWith(symbol, `<priceMonitor.${label}> · ${symbol}`)
  })
})
