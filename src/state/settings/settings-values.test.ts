// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import {
  applyTextColorsToRoot,
  applyTextScaleToRoot,
  applyUiDensityToRoot,
  applyUiScaleToRoot,
  getUiDensityScale,
} from './root-element'
import {
  DEMO_HOST,
  normalizeAlertTimeoutSeconds,
  normalizeColor,
  normalizeDensity,
  normalizeNetwork,
  normalizeRepeatIntervalSeconds,
  normalizeRevision,
  normalizeScale,
  sanitizePort,
  settingsFromBootstrap,
} from './settings-values'

describe('settings values', () => {
  it.each<[string, (value: unknown) => unknown, unknown, unknown]>([
    ['scale 72', normalizeScale, 72, 80],
    ['scale 301', normalizeScale, 301, 300],
    ['scale 100.4', normalizeScale, 100.4, 100],
    ['scale "x"', normalizeScale, 'x', 100],
    ['scale null', normalizeScale, null, 100],
    ['scale ""', normalizeScale, '', 100],
    ['scale "120"', normalizeScale, '120', 120],
    ['scale Infinity', normalizeScale, Infinity, 100],
    ['density in capitals with blanks', normalizeDensity, ' Compact ', 'compact'],
    ['density unknown', normalizeDensity, 'dense', 'comfortable'],
    ['colour in capitals with blanks', normalizeColor, '  #AABBCC ', '#aabbcc'],
    ['colour of three digits', normalizeColor, '#abc', null],
    ['colour not text', normalizeColor, 0xaabbcc, null],
    ['alert time-out 0 s', normalizeAlertTimeoutSeconds, 0, 0.001],
    ['alert time-out 61 s', normalizeAlertTimeoutSeconds, 61, 60],
    ['alert time-out 1.2345 s', normalizeAlertTimeoutSeconds, 1.2345, 1.235],
    ['alert time-out "x"', normalizeAlertTimeoutSeconds, 'x', 3],
    ['repeat interval 0 s', normalizeRepeatIntervalSeconds, 0, 1],
    ['repeat interval 2.4 s', normalizeRepeatIntervalSeconds, 2.4, 2],
    ['repeat interval 301 s', normalizeRepeatIntervalSeconds, 301, 300],
    ['port 70000', sanitizePort, 70000, 65535],
    ['port -5', sanitizePort, -5, 0],
    ['port 80.6', sanitizePort, 80.6, 81],
    ['port "x"', sanitizePort, 'x', 0],
    ['revision 2^53 - 1', normalizeRevision, Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    ['revision 2^53', normalizeRevision, 2 ** 53, 0],
    ['revision -1', normalizeRevision, -1, 0],
    ['revision 1.5', normalizeRevision, 1.5, 0],
  ])('%s', (_name, normalize, given, kept) => {
    expect(normalize(given)).toBe(kept)
  })

  it('reads a settings object in the front-end form: milliseconds in, seconds kept', () => {
    const values = settingsFromBootstrap({
      orderAlertTimeoutMs: 0,
      orderAlertSoundRepeatIntervalMs: 2400,
      confirmCloseActions: 'no',
      marketPriceFlashEnabled: 0,
      hideStrategyContractPrefix: 'true',
      settingsRevision: 7,
    })
    expect(values).toMatchObject({
      orderAlertTimeoutSeconds: 0.001,
      orderAlertSoundRepeatIntervalSeconds: 2,
      confirmCloseActions: true,
      marketPriceFlashEnabled: true,
      hideStrategyContractPrefix: false,
      settingsRevision: 7,
      activeEnv: 'production',
    })
  })

  it('fills a network value from the local defaults and sanitises every endpoint', () => {
    expect(
      normalizeNetwork({
        production: { trade: [{ ip: '10.0.0.1', port: 70000 }, { port: -5 }], marketData: [] },
      }),
    ).toEqual({
      production: {
        trade: [
          { ip: '10.0.0.1', port: 65535 },
          { ip: '', port: 0 },
        ],
        marketData: [{ ip: '', port: 0 }],
      },
      demo: {
        trade: [{ ip: DEMO_HOST, port: 11100 }],
        marketData: [{ ip: DEMO_HOST, port: 11100 }],
      },
    })
  })
})

describe('the root element', () => {
  const root = document.documentElement
  afterEach(() => {
    root.removeAttribute('style')
    for (const key of Object.keys(root.dataset)) delete root.dataset[key]
  })

  it.each<[number, string, string, string]>([
    [249, 'standard', 'standard', '2.49'],
    [250, 'tv', 'projection', '2.5'],
  ])('an interface scale of %i', (scale, mode, tier, property) => {
    applyUiScaleToRoot(scale)
    expect(root.dataset.uiMode).toBe(mode)
    expect(root.dataset.uiScaleTier).toBe(tier)
    expect(root.style.getPropertyValue('--ui-scale')).toBe(property)
  })

  it.each<[number, string]>([
    [199, 'standard'],
    [200, 'large'],
  ])('a text scale of %i', (scale, tier) => {
    applyTextScaleToRoot(scale)
    expect(root.dataset.uiTextScaleTier).toBe(tier)
    expect(root.style.getPropertyValue('--ui-text-scale')).toBe(String(scale / 100))
  })

  it('writes the density and its factor', () => {
    applyUiDensityToRoot('spacious')
    expect(root.dataset.uiDensity).toBe('spacious')
    expect(root.style.getPropertyValue('--ui-density')).toBe('1.25')
    expect(getUiDensityScale('compact')).toBe(0.8)
    expect(getUiDensityScale('nonsense')).toBe(1)
  })

  it('sets a colour override and removes it for a colour that is none', () => {
    applyTextColorsToRoot({ primary: ' #AABBCC', secondary: null, table: '#123456' })
    expect(root.dataset.appTextPrimaryColor).toBe('custom')
    expect(root.style.getPropertyValue('--app-text-color-primary-override')).toBe('#aabbcc')
    expect(root.dataset.appTextSecondaryColor).toBeUndefined()
    applyTextColorsToRoot({ primary: '#abc', secondary: null, table: '#123456' })
    expect(root.dataset.appTextPrimaryColor).toBeUndefined()
    expect(root.style.getPropertyValue('--app-text-color-primary-override')).toBe('')
    expect(root.style.getPropertyValue('--app-text-color-table-override')).toBe('#123456')
  })
})
