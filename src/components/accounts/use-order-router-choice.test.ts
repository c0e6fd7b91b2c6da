// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { i18n } from '@/i18n'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import OrderRouterSelect from './OrderRouterSelect.vue'
import {
  defaultTicketAccount,
  useDefaultTicketAccount,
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

  it('moves the depth panel to the first account when its own is gone', () => {
    const store = useTradingAccountStore()
    store.accounts = ['A1', 'B2']
    const account = ref('B2')
    useDefaultTicketAccount(account)
    expect(account.value).toBe('B2')
    store.accounts = ['A1']
    expect(account.value).toBe('A1')
  })
})
