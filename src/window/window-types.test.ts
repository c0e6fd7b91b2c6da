import { describe, expect, it } from 'vitest'
import { windowShellConfig, windowTypeForRoute, type WindowType } from './window-types'

describe('windowTypeForRoute', () => {
  it.each<[string, WindowType]>([
    ['/popup', 'popupDockview'],
    ['/popup?layoutKey=market-depth', 'popupDockview'],
    ['/monitoring?contract=CME%5CES%5C202612', 'popupRoute'],
    ['/strategy-contract-editor?mode=create', 'strategyContractEditor'],
    ['/login', 'login'],
    ['/main', 'main'],
    ['/main/', 'main'],
    ['/', 'main'],
    ['/popups', 'main'],
    ['/monitoringx', 'main'],
  ])('%s is %s', (route, type) => {
    expect(windowTypeForRoute(route)).toBe(type)
  })
})

describe('windowShellConfig', () => {
  it.each<[WindowType, boolean, boolean]>([
    ['main', true, true],
    ['login', false, true],
    ['popupDockview', false, true],
    ['popupRoute', false, true],
    ['strategyContractEditor', false, false],
  ])('%s: sidebar %s, shell layout kept %s', (type, showSidebar, persistShellLayout) => {
    expect(windowShellConfig(type)).toEqual({ showSidebar, persistShellLayout })
  })
})
