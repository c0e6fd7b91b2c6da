import { describe, expect, it } from 'vitest'
import { CTP_NOTICE_VERSION } from '@/shared/events.generated'
import { instance, record, snapshot } from '@/state/config/fixtures/adapter-snapshots'
import {
  availableAdapterTypes,
  canAdd,
  canChooseMarketData,
  canConnect,
  connectBlock,
  canDelete,
  canDisconnect,
  canEdit,
  canLoadProducts,
  canToggleLoadOnLogin,
  canToggleLoadProductsOnLogin,
  clickSelection,
  connectionRecordOf,
  createRequestIds,
  isLastProductLoader,
  lifecyclePhaseOf,
  productPhaseOf,
  statusTone,
  type CardState,
  type ConnectBlock,
  type ProductView,
  type RowState,
} from './adapter-management-view'

const CARD: CardState = { busy: false, availableTypes: ['vkm', 'cqg', 'ctp'], editorOpen: false }

/** A CQG row that every control accepts for a connect: loaded saved login, unloaded, idle. */
function row(extra: Partial<RowState> = {}, type = 'cqg'): RowState {
  return {
    instance: instance('a', type),
    record: record('a', type as 'cqg'),
    phase: 'unloaded',
    pending: false,
    changing: false,
    flagSaving: false,
    attempt: null,
    latestLifecycleLoads: null,
    productPhase: 'not_loaded',
    lastProductLoader: false,
    lost: false,
    stage: null,
    ...extra,
  }
}
const connected = (extra: Partial<RowState> = {}) =>
  row({
    record: record('a', 'cqg', { status: 'connected', enabled: true }),
    phase: 'loaded',
    ...extra,
  })

describe('the toolbar', () => {
  it.each<[string, CardState, RowState[], ConnectBlock | null]>([
    ['an idle row with a saved password', CARD, [row()], null],
    ['no row', CARD, [], 'selectOne'],
    ['two rows', CARD, [row(), row()], 'selectOne'],
    ['no snapshot', { ...CARD, busy: true }, [row()], 'busy'],
    [
      'a type the back end cannot load',
      { ...CARD, availableTypes: ['vkm'] },
      [row()],
      'unavailable',
    ],
    ['a pending id', CARD, [row({ pending: true })], 'pending'],
    ['an attempt of the card running', CARD, [row({ attempt: 'connect' })], 'underWay'],
    ['loading', CARD, [row({ phase: 'loading' })], 'underWay'],
    ['unloading', CARD, [row({ phase: 'unloading' })], 'underWay'],
    ['a change in flight', CARD, [row({ changing: true })], 'saving'],
    [
      'no saved password',
      CARD,
      [row({ record: record('a', 'cqg', { credentials_ready: false }) })],
      'credentials',
    ],
    ['no record', CARD, [row({ record: null })], 'credentials'],
    [
      'connecting',
      CARD,
      [row({ record: record('a', 'cqg', { status: 'connecting' }) })],
      'connecting',
    ],
    ['connected and loaded', CARD, [connected()], 'connected'],
    ['connected after a failed load', CARD, [connected({ phase: 'failed' })], null],
    ['ctp without the notice', CARD, [row({}, 'ctp')], 'ctpNotice'],
    [
      'ctp with an older notice',
      CARD,
      [row({ instance: instance('a', 'ctp', { configuration: { notice_version: 'v0' } }) }, 'ctp')],
      'ctpNotice',
    ],
    [
      'ctp with the current notice',
      CARD,
      [
        row(
          {
            instance: instance('a', 'ctp', {
              configuration: { notice_version: CTP_NOTICE_VERSION },
            }),
          },
          'ctp',
        ),
      ],
      null,
    ],
  ])('Connect: %s', (_case, card, selected, blocked) => {
    expect(canConnect(card, selected)).toBe(blocked === null)
    expect(connectBlock(card, selected)).toBe(blocked)
  })

  it.each([
    ['connected', CARD, [connected()], true],
    ['unloaded, not enabled, not connected', CARD, [row()], false],
    ['unloaded but enabled', CARD, [row({ record: record('a', 'cqg', { enabled: true }) })], true],
    [
      'unloaded but connecting',
      CARD,
      [row({ record: record('a', 'cqg', { status: 'connecting' }) })],
      true,
    ],
    ['loading (a connect runs)', CARD, [row({ phase: 'loading', attempt: 'connect' })], true],
    ['unloading', CARD, [connected({ phase: 'unloading' })], false],
    ['a change in flight', CARD, [connected({ changing: true })], false],
    [
      'a load in flight, which it cancels',
      CARD,
      [connected({ changing: true, latestLifecycleLoads: true })],
      true,
    ],
    [
      'an unload in flight',
      CARD,
      [connected({ changing: true, latestLifecycleLoads: false })],
      false,
    ],
    ['no snapshot', { ...CARD, busy: true }, [connected()], false],
    ['a type not available', { ...CARD, availableTypes: [] }, [connected()], false],
    ['two rows', CARD, [connected(), connected()], false],
  ])('Disconnect: %s', (_case, card, selected, expected) => {
    expect(canDisconnect(card, selected)).toBe(expected)
  })

  it.each([
    ['connected, idle', [connected()], CARD, true],
    ['not connected', [row()], CARD, false],
    ['pending', [connected({ pending: true })], CARD, false],
    ['already loading', [connected({ productPhase: 'loading' })], CARD, false],
    ['ready, loaded again on request', [connected({ productPhase: 'ready' })], CARD, true],
    ['loading the adapter', [connected({ phase: 'loading' })], CARD, false],
    ['an attempt running', [connected({ attempt: 'disconnect' })], CARD, false],
    ['a change in flight', [connected({ changing: true })], CARD, false],
    [
      'a TT instance',
      [{ ...connected(), instance: instance('a', 'tt') }],
      { ...CARD, availableTypes: ['vkm', 'cqg', 'ctp', 'tt'] },
      false,
    ],
  ])('Load Products: %s', (_case, selected, card, expected) => {
    expect(canLoadProducts(card, selected)).toBe(expected)
  })

  it.each([
    ['one idle row', CARD, [row()], true],
    ['an editor open', { ...CARD, editorOpen: true }, [row()], false],
    ['unloading', CARD, [row({ phase: 'unloading' })], false],
    ['a change in flight', CARD, [row({ changing: true })], false],
    ['two rows', CARD, [row(), row()], false],
    ['no snapshot', { ...CARD, busy: true }, [row()], false],
  ])('Edit: %s', (_case, card, selected, expected) => {
    expect(canEdit(card, selected)).toBe(expected)
  })

  it.each([
    ['one row', CARD, [row()], true],
    ['several rows', CARD, [row(), connected()], true],
    ['none', CARD, [], false],
    ['one of them changing', CARD, [row(), row({ changing: true })], false],
    ['no snapshot', { ...CARD, busy: true }, [row()], false],
  ])('Delete: %s', (_case, card, selected, expected) => {
    expect(canDelete(card, selected)).toBe(expected)
  })

  it('Add needs a snapshot and no open editor', () => {
    expect([canAdd(true, false), canAdd(false, false), canAdd(true, true)]).toEqual([
      true,
      false,
      false,
    ])
  })
})

describe('the check boxes', () => {
  it.each([
    ['idle', CARD, row(), true, true],
    ['no snapshot', { ...CARD, busy: true }, row(), false, false],
    ['a flag write in flight', CARD, row({ flagSaving: true }), false, false],
    ['a change in flight', CARD, row({ changing: true }), false, false],
    ['the last product loader', CARD, row({ lastProductLoader: true }), true, false],
    ['a type not loadable now', { ...CARD, availableTypes: ['vkm'] }, row(), false, true],
    ['a TT instance', CARD, row({ instance: instance('a', 'tt') }), false, false],
  ])('%s', (_case, card, state, loadOnLogin, loadProducts) => {
    expect(canToggleLoadOnLogin(card, state)).toBe(loadOnLogin)
    expect(canToggleLoadProductsOnLogin(card, state)).toBe(loadProducts)
  })

  it.each([
    ['a data adapter', row(), false, true],
    ['pending', row({ pending: true }), false, false],
    ['the provider store busy', row(), true, false],
    ['a TT instance', row({ instance: instance('a', 'tt') }), false, false],
  ])('market data: %s', (_case, state, busy, expected) => {
    expect(canChooseMarketData(state, busy)).toBe(expected)
  })

  it('names the last product loader of each type', () => {
    const a = instance('a', 'cqg', { load_products_on_login: true })
    const b = instance('b', 'cqg', { load_products_on_login: false })
    const c = instance('c', 'vkm', { load_products_on_login: true })
    expect([a, b, c].map((i) => isLastProductLoader(i, [a, b, c]))).toEqual([true, false, true])
    const b2 = { ...b, load_products_on_login: true }
    expect([a, b2].map((i) => isLastProductLoader(i, [a, b2]))).toEqual([false, false])
  })
})

describe('what a row shows', () => {
  it('takes the live record, or the saved one while the id is pending', () => {
    const shown = snapshot(1, [instance('a')], {
      profiles: [record('a', 'cqg', { status: 'configured' })],
    })
    const live = () => record('a', 'cqg', { status: 'connected' })
    expect(connectionRecordOf(shown.instances[0]!, shown, live)?.status).toBe('connected')
    const pending = { ...shown, pending_ids: ['a'] }
    expect(connectionRecordOf(shown.instances[0]!, pending, live)?.status).toBe('configured')
    expect(connectionRecordOf(shown.instances[0]!, shown, () => undefined)?.status).toBe(
      'configured',
    )
  })

  it.each([
    ['a connect of the card', 'connect', { load: false }, 'loading'],
    ['a disconnect of the card', 'disconnect', { load: true }, 'unloading'],
    ['the latest load request', null, { load: true }, 'loading'],
    ['the latest unload request', null, { load: false }, 'unloading'],
    ['the snapshot', null, null, 'failed'],
  ] as const)('phase from %s', (_case, attempt, latest, expected) => {
    const shown = snapshot(1, [], { runtime_statuses: { a: 'failed' } })
    expect(lifecyclePhaseOf('a', shown, attempt, latest === null ? null : latest.load)).toBe(
      expected,
    )
    expect(lifecyclePhaseOf('b', shown, null, null)).toBe('unloaded')
  })

  it.each([
    ['not connected', 'configured', {}, {}, 'not_loaded'],
    ['its own load phase', 'connected', { a: 'failed' }, {}, 'failed'],
    ['the current source', 'connected', {}, { current: true }, 'loading'],
    ['a cached catalogue', 'connected', {}, { cached: true }, 'ready'],
    ['a catalogue loaded in this page', 'connected', {}, { loaded: true }, 'ready'],
    ['nothing known', 'connected', {}, {}, 'not_loaded'],
  ] as const)('products: %s', (_case, status, phases, source, expected) => {
    const a = instance('a')
    const shown = snapshot(1, [a], { cached_product_ids: 'cached' in source ? ['a'] : [] })
    const products: ProductView = {
      connectionLoadPhases: phases,
      currentSource: 'current' in source ? { connection_id: 'a', adapter_type: 'cqg' } : null,
      loadPhase: 'loading',
      hasLoadedCatalogue: () => 'loaded' in source,
    }
    expect(productPhaseOf(a, record('a', 'cqg', { status }), shown, products)).toBe(expected)
  })

  it.each([
    [
      'pending, not VKM',
      row({ pending: true, record: record('a', 'cqg', { status: 'connected' }) }),
      'warning',
    ],
    [
      'pending VKM, connected',
      row({ pending: true, record: record('a', 'vkm', { status: 'connected' }) }, 'vkm'),
      'success',
    ],
    ['failed', row({ record: record('a', 'cqg', { status: 'failed' }) }), 'error'],
    ['connecting', row({ record: record('a', 'cqg', { status: 'connecting' }) }), 'warning'],
    ['configured', row({ record: null }), 'plain'],
  ])('status colour: %s', (_case, state, tone) => {
    expect(statusTone(state)).toBe(tone)
  })

  it('offers CTP only when the back end lists it', () => {
    expect(availableAdapterTypes(null)).toEqual(['vkm', 'cqg'])
    expect(availableAdapterTypes({ ...snapshot(1), loadable_adapter_types: undefined })).toEqual([
      'vkm',
      'cqg',
    ])
    expect(availableAdapterTypes(snapshot(1))).toEqual(['vkm', 'cqg', 'ctp'])
  })
})

describe('selection by clicks', () => {
  const shown = ['c', 'a', 'b', 'd']
  it.each([
    ['a click selects the row alone', ['a', 'b'], 'a', 2, {}, ['b'], 'b'],
    ['Ctrl adds a row', ['a'], 'a', 3, { ctrl: true }, ['a', 'd'], 'd'],
    ['Ctrl removes a selected row', ['a', 'd'], 'a', 3, { ctrl: true }, ['a'], 'd'],
    [
      'Shift selects the shown range from the anchor',
      ['a'],
      'a',
      3,
      { shift: true },
      ['a', 'b', 'd'],
      'a',
    ],
    ['Shift backwards', ['b'], 'b', 0, { shift: true }, ['c', 'a', 'b'], 'b'],
    ['Shift without an anchor is a click', [], null, 2, { shift: true }, ['b'], 'b'],
  ])('%s', (_case, selected, anchor, index, keys, expected, expectedAnchor) => {
    const next = clickSelection(shown, selected, anchor, index, {
      ctrl: false,
      shift: false,
      ...keys,
    })
    expect(next.selected).toEqual(expected)
    expect(next.anchor).toBe(expectedAnchor)
  })

  it('numbers the attempts from 1 after the time', () => {
    let now = 1_700_000_000_000
    const next = createRequestIds(() => now++)
    expect([next(), next()]).toEqual(['1700000000000-1', '1700000000001-2'])
  })
})
