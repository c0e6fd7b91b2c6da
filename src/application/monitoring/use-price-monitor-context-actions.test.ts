import { beforeEach, describe, expect, it, vi } from 'vitest'

const openMonitoringWindow = vi.fn()
vi.mock('@/window/window-openers', () => ({
  openMonitoringWindow: (...args: unknown[]) => openMonitoringWindow(...args),
}))

import { usePriceMonitorContextActions } from './use-price-monitor-context-actions'

const t = (key: string) => `<${key}>`

describe('price-monitor row actions', () => {
  beforeEach(() => openMonitoringWindow.mockReset())

  it.each([
    { contract: '', offered: false },
    { contract: 'CME\\ES', offered: false },
    { contract: 'CME\\\\202503', offered: false },
    { contract: '  CME\\ES\\202503 ', offered: true },
    { contract: 'STRATEGY\\spread\\1', offered: true },
  ])('$contract: offered $offered', async ({ contract, offered }) => {
    const actions = usePriceMonitorContextActions()(contract, t)
    expect(actions.map((a) => a.label)).toEqual(offered ? ['<priceMonitor.add>'] : [])
    if (!offered) return
    await actions[0]!.run()
    expect(openMonitoringWindow).toHaveBeenCalledWith(contract.trim())
  })
})
