// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { i18n } from '@/i18n'
import type { BrokerConnectionRecord } from '@/shared/events.generated'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import OrderRouterSelect from './OrderRouterSelect.vue'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import {
  defaultTicketAccount,
  instrumentTicketAccount,
  useInstrumentTicketRoute,
  useOrderRouterChoice,
} from './use-order-router-choice'

type ByConnection = Record<string, Record<string, string[]>>

const SERVED: ByConnection = {
  c1: { alice: ['ONE', 'BOTH'] },
  c2: { bob: ['BOTH'] },
}

describe('the order ticket router', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it.each([
    // [what, account, registry, pick, connections after, sent, auto, missing]
    ['no account', '', SERVED, '', SERVED, '', false, false],
    ['an account nobody serves', 'NONE', SERVED, '', SERVED, '', false, false],
    ['one connection', 'ONE', SERVED, '', SERVED, 'c1', true, false],
    ['two connections, no pick', 'BOTH', SERVED, '', SERVED, '', false, true],
    ['two connections, c2 picked', 'BOTH', SERVED, 'c2', SERVED, 'c2', false, false],
    ['a pick that serves no longer', 'BOTH', SERVED, 'c9', SERVED, '', false, true],
    [
      'c2 picked, then a third connection serves it too',
      'BOTH',
      SERVED,
      'c2',
      { ...SERVED, c3: { carol: ['BOTH'] } },
      'c2',
      false,
      false,
    ],
    [
      'c2 picked, then c2 gone and c3 added',
      'BOTH',
      SERVED,
      'c2',
      { c1: SERVED.c1!, c3: { carol: ['BOTH'] } },
      '',
      false,
      true,
    ],
    ['c2 picked, then only c1 left', 'BOTH', SERVED, 'c2', { c1: SERVED.c1! }, 'c1', true, false],
  ])(
    '%s',
    async (
      _what,
      account: string,
      before: ByConnection,
      pick: string,
      after: ByConnection,
      sent: string,
      auto: boolean,
      missing: boolean,
    ) => {
      const store = useTradingAccountStore()
      store.accountsByConnection = before
      const choice = useOrderRouterChoice(account)
      if (pick !== '') choice.pick(pick)
      store.accountsByConnection = after
      await nextTick()
      expect(choice.connectionId.value).toBe(sent)
      expect(choice.autoLinked.value).toBe(auto)
      expect(choice.missing.value).toBe(missing)
    },
  )

  // A connection in use that stops serving the account while it is still configured (it
  // disconnected) stays in use, listed among the options, until the user picks another, the
  // account changes or the connection is removed; it never gives way to another broker unasked.
  it.each([
    // [what, account, pick, connections after, still configured, sent, options, auto]
    [
      'c2 picked, then c2 disconnected',
      'BOTH',
      'c2',
      { c1: SERVED.c1! },
      ['c2'],
      'c2',
      'c1,c2',
      false,
    ],
    ['c2 picked, then c2 removed', 'BOTH', 'c2', { c1: SERVED.c1! }, [], 'c1', 'c1', true],
    ['the only one, then disconnected', 'ONE', '', { c2: SERVED.c2! }, ['c1'], 'c1', 'c1', false],
    [
      'c2 picked, then c2 disconnected and back',
      'BOTH',
      'c2',
      SERVED,
      ['c2'],
      'c2',
      'c1,c2',
      false,
    ],
  ])(
    '%s',
    async (
      _what,
      account: string,
      pick: string,
      after: ByConnection,
      configured: string[],
      sent: string,
      options: string,
      auto: boolean,
    ) => {
      const store = useTradingAccountStore()
      useBrokerConnectionStore().connections = configured.map(
        (id) => ({ connection_id: id, status: 'disconnected' }) as BrokerConnectionRecord,
      )
      store.accountsByConnection = SERVED
      const choice = useOrderRouterChoice(account)
      if (pick !== '') choice.pick(pick)
      store.accountsByConnection = { c1: SERVED.c1! }
      await nextTick()
      store.accountsByConnection = after
      await nextTick()
      expect(choice.connectionId.value).toBe(sent)
      expect(choice.options.value.join()).toBe(options)
      expect(choice.autoLinked.value).toBe(auto)
      expect(choice.missing.value).toBe(false)
    },
  )

  it('ends keeping a connection once another is picked or the account changes', async () => {
    const store = useTradingAccountStore()
    useBrokerConnectionStore().connections = [
      { connection_id: 'c2', status: 'disconnected' } as BrokerConnectionRecord,
    ]
    store.accountsByConnection = SERVED
    const account = ref('BOTH')
    const choice = useOrderRouterChoice(account)
    choice.pick('c2')
    store.accountsByConnection = { c1: SERVED.c1! }
    await nextTick()
    expect(choice.connectionId.value).toBe('c2')
    choice.pick('c1')
    await nextTick()
    expect(choice.connectionId.value).toBe('c1')
    expect(choice.options.value).toEqual(['c1'])
    // Served again, c2 is not taken back unasked.
    store.accountsByConnection = SERVED
    await nextTick()
    expect(choice.connectionId.value).toBe('c1')

    choice.pick('c2')
    store.accountsByConnection = { c1: SERVED.c1! }
    await nextTick()
    expect(choice.connectionId.value).toBe('c2')
    account.value = 'ONE'
    await nextTick()
    expect(choice.connectionId.value).toBe('c1')
    expect(choice.options.value).toEqual(['c1'])
  })

  it('asks the user to pick, and shows the only connection as linked', async () => {
    const store = useTradingAccountStore()
    store.accountsByConnection = SERVED
    const account = ref('BOTH')
    const choice = useOrderRouterChoice(account)
    const field = mount(OrderRouterSelect, {
      props: { choice },
      global: { plugins: [i18n] },
    })
    expect(field.find('[data-test="order-router-hint"]').text()).toBe('Select router')
    expect(field.find('[data-test="order-router-auto"]').exists()).toBe(false)

    account.value = 'ONE'
    await nextTick()
    expect(field.find('[data-test="order-router-auto"]').text()).toBe('Auto linked')
    expect(field.find('input').attributes('disabled')).toBeDefined()
    expect(choice.connectionId.value).toBe('c1')
  })

  it.each([
    ['', ['A1', 'B2'], 'A1'],
    ['B2', ['A1', 'B2'], 'B2'],
    ['Z9', ['A1', 'B2'], 'A1'],
    ['A1', [], ''],
  ])('a depth panel with account %j among %j takes %j', (current, offered, expected) => {
    expect(defaultTicketAccount(current, offered)).toBe(expected)
  })

  it('moves the depth panel without an instrument to the first account when its own is gone', () => {
    const store = useTradingAccountStore()
    store.accounts = ['A1', 'B2']
    const account = ref('B2')
    useInstrumentTicketRoute(account, ref(null))
    expect(account.value).toBe('B2')
    store.accounts = ['A1']
    expect(account.value).toBe('A1')
  })
})

// c1 lists ONE and BOTH, c2 BOTH and TWO; c3 lists nothing (not signed in yet).
const LISTED: ByConnection = {
  c1: { alice: ['ONE', 'BOTH', ''] },
  c2: { bob: ['BOTH', 'TWO'], carol: ['TWO'] },
  c3: {},
}

describe('a depth panel trading its instrument through the instrument’s connection', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it.each([
    // [what, account, instrument's connection, account kept or put in its place]
    ['no instrument: the first offered', '', { kind: 'none' }, 'BOTH'],
    ['its connection lists the account', 'BOTH', { kind: 'known', connectionId: 'c2' }, 'BOTH'],
    ['another broker’s account', 'ONE', { kind: 'known', connectionId: 'c2' }, 'BOTH'],
    ['no account yet', '', { kind: 'known', connectionId: 'c1' }, 'ONE'],
    ['its connection lists none yet', 'ONE', { kind: 'known', connectionId: 'c3' }, 'ONE'],
    ['the catalogue not read yet', 'TWO', { kind: 'pending' }, 'TWO'],
    ['a saved account no connection offers yet', 'SAVED', { kind: 'unknown' }, 'SAVED'],
    ['nothing chosen while it cannot tell', '', { kind: 'unknown' }, ''],
  ] as const)('%s', (_what, current, connection, expected) => {
    expect(instrumentTicketAccount(current, connection, ['BOTH', 'ONE', 'TWO'], LISTED)).toBe(
      expected,
    )
  })

  it('follows the instrument to its connection’s account and router', () => {
    const accounts = useTradingAccountStore()
    accounts.accounts = ['BOTH', 'ONE', 'TWO']
    accounts.accountsByConnection = LISTED
    useBrokerConnectionStore().connections = ['c1', 'c2', 'c3'].map(
      (id) => ({ connection_id: id }) as BrokerConnectionRecord,
    )
    const account = ref('ONE')
    const instrument = ref<string | null>('CME\\ES\\202703')
    const route = useInstrumentTicketRoute(account, instrument)
    // The window has not read the catalogue: the account stays, and nothing is routed.
    expect(account.value).toBe('ONE')
    expect(route.router.connectionId.value).toBe('')
    expect(route.connection.value).toEqual({ kind: 'pending' })

    const listing = (id: string, kind: string, products: [string, string][]) => ({
      adapter_type: kind,
      connection_id: id,
      products: products.map(([exchange_name, product_name]) => ({ exchange_name, product_name })),
      revision: 1,
      loading_complete: true,
    })
    useCatalogStore().catalog = {
      contracts: [],
      products: [],
      metadata_catalogues: [
        listing('c2', 'cqg', [['CME', 'ES']]),
        listing('c1', 'vkm', [['SHFE', 'ag']]),
      ],
    } as never
    // ES is c2's: BOTH, which c1 serves too, is sent through c2 alone.
    expect(account.value).toBe('BOTH')
    expect(route.accounts.value).toEqual(['BOTH', 'TWO'])
    expect(route.router.connectionId.value).toBe('c2')
    expect(route.router.autoLinked.value).toBe(true)
    instrument.value = 'SHFE\\ag\\202606'
    expect(account.value).toBe('BOTH')
    expect(route.router.connectionId.value).toBe('c1')
    expect(route.router.options.value).toEqual(['c1'])
    // c1 signed out: the ladder keeps the connection it used, and sends through no other.
    accounts.accountsByConnection = { c2: LISTED.c2! }
    expect(account.value).toBe('BOTH')
    expect(route.router.connectionId.value).toBe('c1')
  })

  it('sends through no connection once the catalogue no longer tells the instrument’s', () => {
    const accounts = useTradingAccountStore()
    accounts.accounts = ['BOTH', 'ONE', 'TWO']
    accounts.accountsByConnection = LISTED
    useBrokerConnectionStore().connections = ['c1', 'c2'].map(
      (id) => ({ connection_id: id }) as BrokerConnectionRecord,
    )
    const catalogue = useCatalogStore()
    catalogue.catalog = {
      contracts: [],
      products: [],
      metadata_catalogues: [
        {
          adapter_type: 'cqg',
          connection_id: 'c2',
          products: [{ exchange_name: 'CME', product_name: 'ES' }],
          revision: 1,
          loading_complete: true,
        },
      ],
    } as never
    const account = ref('BOTH')
    const route = useInstrumentTicketRoute(account, ref('CME\\ES\\202703'))
    expect(route.router.connectionId.value).toBe('c2')
    // c2 signs out: its catalogue goes first, then its accounts; the ladder turns neither to c1,
    // which serves BOTH but does not list ES, nor keeps c2, which no longer prices it.
    catalogue.catalog = { contracts: [], products: [], metadata_catalogues: [] } as never
    expect(route.connection.value).toEqual({ kind: 'unknown' })
    expect(route.router.connectionId.value).toBe('')
    expect(route.router.options.value).toEqual([])
    accounts.accountsByConnection = { c1: LISTED.c1! }
    expect(route.router.connectionId.value).toBe('')
    expect(account.value).toBe('BOTH')
  })

  // The window's catalogue read again as its connections come and go: the instrument's
  // connection, account and router each time as at a change of instrument, never a connection
  // that does not list it, none while none can be told, and the trader's own pick of the
  // connection's accounts kept.
  it('derives its account and router again each time the catalogue is read', () => {
    const accounts = useTradingAccountStore()
    accounts.accounts = ['BOTH', 'ONE', 'TWO']
    accounts.accountsByConnection = LISTED
    useBrokerConnectionStore().connections = ['c1', 'c2'].map(
      (id) => ({ connection_id: id }) as BrokerConnectionRecord,
    )
    const listing = (id: string, kind: string) => ({
      adapter_type: kind,
      connection_id: id,
      products: [{ exchange_name: 'SHFE', product_name: 'ag' }],
      revision: 1,
      loading_complete: true,
    })
    const catalogue = useCatalogStore()
    const read = (...listings: ReturnType<typeof listing>[]) =>
      (catalogue.catalog = { contracts: [], products: [], metadata_catalogues: listings } as never)
    read(listing('c1', 'vkm'), listing('c2', 'ctp'))
    const account = ref('')
    const route = useInstrumentTicketRoute(account, ref('SHFE\\ag\\202606'))
    const shown = () => `${account.value} ${route.router.connectionId.value}`
    expect(shown()).toBe('ONE c1')
    // The trader picks the connection's other account.
    account.value = 'BOTH'
    expect(shown()).toBe('BOTH c1')
    for (const [what, listings, expected] of [
      ['c1 disconnected: ag is c2’s', [listing('c2', 'ctp')], 'BOTH c2'],
      ['c1 back, its catalogue loaded', [listing('c1', 'vkm'), listing('c2', 'ctp')], 'BOTH c1'],
      ['neither lists ag', [], 'BOTH '],
      ['c2 alone again', [listing('c2', 'ctp')], 'BOTH c2'],
    ] as const) {
      read(...listings)
      expect(shown(), what).toBe(expected)
    }
  })
})
