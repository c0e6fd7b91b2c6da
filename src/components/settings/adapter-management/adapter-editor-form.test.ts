import { describe, expect, it } from 'vitest'
import { CTP_NOTICE_VERSION } from '@/shared/events.generated'
import { instance, record } from '@/state/config/fixtures/adapter-snapshots'
import {
  DEFAULT_CQG_API_HOST,
  adapterTypeChoices,
  buildInstance,
  buildLogin,
  canSave,
  instanceValues,
  newInstanceValues,
  passwordNeeded,
  switchNewInstanceType,
  type AdapterEditorValues,
} from './adapter-editor-form'

/** A new instance of the type that could be saved as it stands. */
function complete(type: string, extra: Partial<AdapterEditorValues> = {}): AdapterEditorValues {
  const base = switchNewInstanceType(newInstanceValues(), type)
  return {
    ...base,
    connectionId: 'cqg2',
    displayName: 'Desk',
    host: 'trade.example',
    port: 443,
    marketDataHost: type === 'vkm' || type === 'ctp' ? 'md.example' : '',
    marketDataPort: type === 'vkm' || type === 'ctp' ? 9000 : null,
    brokerProfileId: type === 'ctp' ? 'simnow' : null,
    ...extra,
  }
}

describe('the editor’s save button', () => {
  const saved = record('cqg2', 'cqg', { broker_username: 'trader', credentials_ready: true })
  it.each([
    ['the placeholder id', complete('cqg'), null, true],
    ['an id with an upper-case letter', complete('cqg', { connectionId: 'Cqg2' }), null, false],
    ['an id starting with "-"', complete('cqg', { connectionId: '-cqg' }), null, false],
    ['an id of 64 characters', complete('cqg', { connectionId: 'a'.repeat(64) }), null, true],
    ['an id of 65 characters', complete('cqg', { connectionId: 'a'.repeat(65) }), null, false],
    ['a blank display name', complete('cqg', { displayName: '  ' }), null, false],
    ['port 0', complete('cqg', { port: 0 }), null, false],
    ['port 1', complete('cqg', { port: 1 }), null, true],
    ['port 65535', complete('cqg', { port: 65535 }), null, true],
    ['port 65536', complete('cqg', { port: 65536 }), null, false],
    ['no CQG host', complete('cqg', { host: ' ' }), null, false],
    [
      'a VKM instance without its market-data port',
      complete('vkm', { marketDataPort: null }),
      null,
      false,
    ],
    ['a complete VKM instance', complete('vkm'), null, true],
    [
      'a CTP instance without a broker profile',
      complete('ctp', { brokerProfileId: null }),
      null,
      false,
    ],
    [
      'a CTP instance with an unknown profile',
      complete('ctp', { brokerProfileId: 'other' }),
      null,
      false,
    ],
    ['a complete CTP instance, notice refused', complete('ctp'), null, true],
    ['a TT instance needs no endpoint', complete('tt', { host: '', port: null }), null, true],
    ['a new login without its password', complete('cqg', { username: 'trader' }), null, false],
    [
      'a new login with a password',
      complete('cqg', { username: 'trader', password: 'pw' }),
      null,
      true,
    ],
    ['a password of spaces', complete('cqg', { username: 'trader', password: '   ' }), null, false],
    [
      'an unchanged saved login, password blank',
      complete('cqg', { username: 'trader' }),
      saved,
      true,
    ],
    ['a changed user name, password blank', complete('cqg', { username: 'other' }), saved, false],
    ['a saved login emptied', complete('cqg', { username: ' ' }), saved, false],
  ])('%s', (_case, values, saved, expected) => {
    expect(canSave(values, saved)).toBe(expected)
  })
})

describe('the editor’s values', () => {
  it('needs a password when the saved credentials are not ready or name another user', () => {
    const values = complete('cqg', { username: ' trader ' })
    expect(passwordNeeded(values, record('cqg2', 'cqg', { broker_username: 'trader' }))).toBe(false)
    expect(
      passwordNeeded(
        values,
        record('cqg2', 'cqg', { broker_username: 'trader', credentials_ready: false }),
      ),
    ).toBe(true)
    expect(passwordNeeded(values, record('cqg2', 'cqg', { broker_username: 'someone' }))).toBe(true)
    expect(passwordNeeded(complete('tt', { username: 'x' }), null)).toBe(false)
  })

  it('resets a new instance’s endpoints, login and CTP choice on a type switch', () => {
    const cqg = complete('cqg', { username: 'u', password: 'p' })
    const vkm = switchNewInstanceType(cqg, 'vkm')
    expect(vkm).toMatchObject({
      host: '',
      port: null,
      username: '',
      password: '',
      brokerProfileId: null,
    })
    expect(vkm).toMatchObject({ connectionId: 'cqg2', displayName: 'Desk' })
    const ctp = switchNewInstanceType({ ...complete('ctp'), ctpConsent: true }, 'ctp')
    expect(ctp).toMatchObject({ brokerProfileId: null, ctpConsent: false })
    expect(switchNewInstanceType(vkm, 'cqg')).toMatchObject({
      host: DEFAULT_CQG_API_HOST,
      port: 443,
    })
  })

  it('reads an existing instance and its saved login', () => {
    const ctp = instance('ctp1', 'ctp', {
      market_data_endpoint: { host: 'md', port: 41213 },
      configuration: { broker_profile_id: 'simnow', notice_version: CTP_NOTICE_VERSION },
    })
    expect(
      instanceValues(ctp, record('ctp1', 'ctp', { broker_username: 'investor' })),
    ).toMatchObject({
      host: 'ctp1.example',
      port: 443,
      marketDataHost: 'md',
      marketDataPort: 41213,
      username: 'investor',
      password: '',
      brokerProfileId: 'simnow',
      ctpConsent: true,
      loadOnLogin: false,
      environment: 'demo',
    })
    const older = instance('ctp1', 'ctp', { configuration: { notice_version: 'ctp-older' } })
    expect(instanceValues(older, null).ctpConsent).toBe(false)
    const vkm = instance('v', 'vkm', {
      configuration: { environment: 'production' },
      load_on_login: true,
    })
    expect(instanceValues(vkm, null)).toMatchObject({
      environment: 'production',
      loadOnLogin: true,
    })
  })

  it('offers CTP only while the back end can load it, in the configurable order', () => {
    expect(adapterTypeChoices(['vkm', 'cqg'])).toEqual(['cqg', 'vkm', 'tt'])
    expect(adapterTypeChoices(['vkm', 'cqg', 'ctp'])).toEqual(['cqg', 'vkm', 'tt', 'ctp'])
  })
})

describe('what a save sends', () => {
  it.each([
    [
      'a CQG instance with its login',
      complete('cqg', {
        username: ' trader ',
        password: ' pw ',
        loadOnLogin: true,
        environment: 'production',
      }),
      null,
      {
        connection_id: 'cqg2',
        adapter_type: 'cqg',
        display_name: 'Desk',
        load_on_login: true,
        endpoint: { host: 'trade.example', port: 443 },
        configuration: { environment: 'production' },
      },
      { broker_username: 'trader', broker_password: 'pw' },
    ],
    [
      'a TT instance: no login, no start-up flag, runtime discovery',
      complete('tt', { host: '', port: null, loadOnLogin: true, username: 'ignored' }),
      null,
      {
        connection_id: 'cqg2',
        adapter_type: 'tt',
        display_name: 'Desk',
        endpoint: null,
        configuration: { endpoint_source: 'runtime-discovery' },
      },
      null,
    ],
    [
      'a CTP instance keeps the spaces of its password; a refused notice is left out',
      complete('ctp', { username: 'investor', password: ' p w ' }),
      null,
      {
        connection_id: 'cqg2',
        adapter_type: 'ctp',
        display_name: 'Desk',
        endpoint: { host: 'trade.example', port: 443 },
        market_data_endpoint: { host: 'md.example', port: 9000 },
        configuration: { broker_profile_id: 'simnow' },
      },
      { broker_username: 'investor', broker_password: ' p w ' },
    ],
    [
      'an accepted CTP notice names its version',
      complete('ctp', { ctpConsent: true }),
      null,
      {
        connection_id: 'cqg2',
        adapter_type: 'ctp',
        display_name: 'Desk',
        endpoint: { host: 'trade.example', port: 443 },
        market_data_endpoint: { host: 'md.example', port: 9000 },
        configuration: { broker_profile_id: 'simnow', notice_version: CTP_NOTICE_VERSION },
      },
      null,
    ],
    [
      'an edited VKM instance: a blank password keeps the saved one, product loading carried over',
      complete('vkm', { username: 'trader', password: '   ' }),
      instance('cqg2', 'vkm', { load_products_on_login: true }),
      {
        connection_id: 'cqg2',
        adapter_type: 'vkm',
        display_name: 'Desk',
        load_products_on_login: true,
        endpoint: { host: 'trade.example', port: 443 },
        market_data_endpoint: { host: 'md.example', port: 9000 },
        configuration: { environment: 'demo' },
      },
      { broker_username: 'trader', broker_password: null },
    ],
  ])('%s', (_case, values, edited, expectedInstance, expectedLogin) => {
    expect(buildInstance(values, edited)).toEqual(expectedInstance)
    expect(buildLogin(values)).toEqual(expectedLogin)
  })
})
