// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { setLocale } from '@/i18n'
import { removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import {
  CTP_NOTICE_VERSION,
  type AdapterManagementMutation,
  type LoginStartupStatus,
} from '@/shared/events.generated'
import { instance, record, snapshot } from '@/state/config/fixtures/adapter-snapshots'
import { useAuthStore } from '@/state/auth/auth-store'
import { mountCard } from './testing/mount-card'

let wrapper: VueWrapper | undefined

function rowsOf(w: VueWrapper): string[] {
  return w.findAll('[data-test="cell-connection-id"]').map((cell) => cell.text())
}

async function clickRow(w: VueWrapper, id: string, keys: MouseEventInit = {}): Promise<void> {
  const cell = w.findAll('[data-test="cell-connection-id"]').find((c) => c.text() === id)
  if (cell === undefined) throw new Error(`no row ${id}`)
  cell.element.closest('td')!.dispatchEvent(new MouseEvent('click', { bubbles: true, ...keys }))
  await w.vm.$nextTick()
}

function button(w: VueWrapper, name: string) {
  return w.get(`[data-test="${name}"]`)
}

const PROGRESS: LoginStartupStatus = {
  stage: 'session_authenticating',
  adapters_starting: [],
  adapters_ready: ['v'],
  total_saved_connections: 1,
  connected_connections: 0,
  waiting_connections: 1,
  failed_connections: 0,
  connecting_connection_names: [],
}

beforeEach(() => {
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('the adapter management card', () => {
  it('deletes three rows sorted another way in the snapshot’s order', async () => {
    const card = mountCard({
      snapshot: snapshot(5, [instance('zeta'), instance('alpha'), instance('mid', 'vkm')]),
    })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['zeta', 'alpha', 'mid']))
    // Sort by connection id, then select by a click and two Shift-clicks over the shown order.
    await card.wrapper
      .findAll('th')
      .find((th) => th.text().includes('Connection ID'))!
      .trigger('click')
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['alpha', 'mid', 'zeta']))
    await clickRow(card.wrapper, 'alpha')
    await clickRow(card.wrapper, 'zeta', { shiftKey: true })
    expect(button(card.wrapper, 'selection-summary').text()).toBe('3 adapters selected.')

    await button(card.wrapper, 'delete').trigger('click')
    await vi.waitFor(() =>
      expect(document.querySelector('[data-test="delete-text"]')?.textContent).toContain(
        'Unload and delete 3 adapters (CQG zeta, CQG alpha, VKM mid)?',
      ),
    )
    ;(document.querySelector('[data-test="delete-confirm"]') as HTMLElement).click()
    await vi.waitFor(() => expect(card.bridge.sent('mutate_adapter_management')).toHaveLength(1))
    expect(
      (card.bridge.sent('mutate_adapter_management')[0]!.args as { mutation: unknown }).mutation,
    ).toEqual({
      operation: 'delete_many',
      expected_revision: 5,
      connection_ids: ['zeta', 'alpha', 'mid'],
    })
    // The ids are busy now: Delete is off until the reply.
    await vi.waitFor(() =>
      expect(button(card.wrapper, 'delete').attributes('disabled')).toBeDefined(),
    )
    card.bridge.pending('mutate_adapter_management')[0]!.resolve(snapshot(6, []))
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual([]))
    expect(button(card.wrapper, 'selection-summary').text()).toBe('Select an adapter to manage it.')
  })

  it('reads the market-data choices again when the instances change and after a refused choice', async () => {
    const card = mountCard({
      snapshot: snapshot(1, [instance('a', 'vkm')], { profiles: [record('a', 'vkm')] }),
      providers: { vkm: 'a' },
    })
    wrapper = card.wrapper
    const reads = () => card.bridge.sent('get_adapter_market_data_providers').length
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['a']))
    await vi.waitFor(() => expect(reads()).toBe(1))

    // A second instance saved elsewhere: the card reads its snapshot and then the choices.
    card.setSnapshot(
      snapshot(2, [instance('a', 'vkm'), instance('b', 'vkm')], {
        profiles: [record('a', 'vkm'), record('b', 'vkm')],
      }),
    )
    card.bridge.emit('adapter-management-changed', null)
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['a', 'b']))
    await vi.waitFor(() => expect(reads()).toBe(2))

    // A refused choice is not sent again; the choices are read afresh instead.
    card.bridge.answer('set_adapter_market_data_provider', () => {
      throw {
        errorCode: 'PC0001',
        errorMsg: 'stale',
        errorAction: null,
        errorKey: 'PC0001.staleEdit',
      }
    })
    const boxes = card.wrapper.findAll('[data-test="market-data"] input')
    await boxes[1]!.setValue(true)
    await vi.waitFor(() => expect(reads()).toBe(3))
    expect(card.bridge.sent('set_adapter_market_data_provider')).toHaveLength(1)
    expect(card.bridge.sent('set_adapter_market_data_provider')[0]!.args).toEqual({
      adapter: 'vkm',
      expected: 'a',
      provider: 'b',
    })
  })

  it('makes a refused update outdated once the new snapshot arrives, and never sends it again', async () => {
    const card = mountCard({
      snapshot: snapshot(3, [instance('a')], { profiles: [record('a')] }),
    })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['a']))
    await clickRow(card.wrapper, 'a')
    await button(card.wrapper, 'edit').trigger('click')
    const name = card.wrapper.get(
      '[data-test="adapter-details"] input[data-test="field-display-name"]',
    )
    await name.setValue('Renamed desk')
    await card.wrapper.get('[data-test="adapter-details"] form').trigger('submit')
    await vi.waitFor(() => expect(card.bridge.pending('mutate_adapter_management')).toHaveLength(1))
    const mutation = (
      card.bridge.sent('mutate_adapter_management')[0]!.args as {
        mutation: AdapterManagementMutation
      }
    ).mutation
    expect(mutation).toMatchObject({
      operation: 'update',
      expected_revision: 3,
      instance: { connection_id: 'a', display_name: 'Renamed desk' },
      broker_login: { broker_username: 'user-a', broker_password: null },
    })

    // Another window changed the record meanwhile.
    card.setSnapshot(
      snapshot(4, [instance('a', 'cqg', { display_name: 'Theirs' })], { profiles: [record('a')] }),
    )
    card.bridge.pending('mutate_adapter_management')[0]!.reject({
      code: 'AM0001',
      errorKey: 'AM0001.staleEdit',
      message: 'Adapter management operation failed',
    })
    await vi.waitFor(() =>
      expect(card.wrapper.find('[data-test="editor-outdated"]').text()).toContain(
        'This editor is no longer current.',
      ),
    )
    expect(card.bridge.sent('mutate_adapter_management')).toHaveLength(1)
    await button(card.wrapper, 'editor-outdated-cancel').trigger('click')
    await vi.waitFor(() =>
      expect(button(card.wrapper, 'edit').attributes('disabled')).toBeUndefined(),
    )
  })

  it('follows the progress of its own VKM connect only, then reads the list and snapshot again', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000)
    const card = mountCard({
      snapshot: snapshot(2, [instance('v', 'vkm'), instance('c')], {
        profiles: [record('v', 'vkm'), record('c')],
      }),
    })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['v', 'c']))
    await clickRow(card.wrapper, 'v')
    await button(card.wrapper, 'connect').trigger('click')
    expect(card.bridge.pending('connect_broker_connection').map((c) => c.args)).toEqual([
      { req: { connection_id: 'v', request_id: '1700000000000-1' } },
    ])
    expect(button(card.wrapper, 'connect').attributes('disabled')).toBeDefined()

    const reads = card.bridge.sent('get_adapter_management').length
    const lists = card.bridge.sent('list_broker_connections').length
    card.bridge.emit('adapter-login-progress', {
      connection_id: 'v',
      request_id: 'other',
      status: PROGRESS,
    })
    card.bridge.emit('adapter-login-progress', {
      connection_id: 'c',
      request_id: '1700000000000-1',
      status: PROGRESS,
    })
    await card.wrapper.vm.$nextTick()
    expect(card.wrapper.get('[data-test="login-progress"]').text()).not.toContain('Stage 2 of 2')
    card.bridge.emit('adapter-login-progress', {
      connection_id: 'v',
      request_id: '1700000000000-1',
      status: PROGRESS,
    })
    await vi.waitFor(() =>
      expect(card.wrapper.get('[data-test="login-progress"]').text()).toContain(
        'Stage 2 of 2: authenticating VKM session...',
      ),
    )

    card.bridge
      .pending('connect_broker_connection')[0]!
      .resolve(record('v', 'vkm', { status: 'connected' }))
    await vi.waitFor(() =>
      expect(card.wrapper.find('[data-test="login-progress"]').exists()).toBe(false),
    )
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(0)
    expect(card.bridge.sent('get_adapter_management').length).toBe(reads + 1)
    expect(card.bridge.sent('list_broker_connections').length).toBe(lists + 1)

    // A CQG connect is the card's second attempt and follows no progress.
    await clickRow(card.wrapper, 'c')
    await button(card.wrapper, 'connect').trigger('click')
    expect(card.bridge.pending('connect_broker_connection').map((c) => c.args)).toEqual([
      { req: { connection_id: 'c' } },
    ])
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(0)
  })

  it('shows on the row the stage a connect is in once it has run past a second', async () => {
    let now = 1_700_000_000_000
    vi.spyOn(Date, 'now').mockImplementation(() => now)
    const ctp = instance('k', 'ctp', {
      configuration: { broker_profile_id: 'simnow', notice_version: CTP_NOTICE_VERSION },
    })
    const card = mountCard({ snapshot: snapshot(2, [ctp], { profiles: [record('k', 'ctp')] }) })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['k']))
    await clickRow(card.wrapper, 'k')
    await button(card.wrapper, 'connect').trigger('click')
    const stage = () => card.wrapper.find('[data-test="cell-stage"]')
    card.bridge.emit('adapter-login-progress', {
      connection_id: 'k',
      request_id: '1700000000000-1',
      status: {
        ...PROGRESS,
        stage: 'connections_connecting',
        adapters_ready: [],
        connecting_connection_names: ['k'],
      },
    })
    // A connect that answers within a second shows no stage: it would only flicker.
    now += 900
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(stage().exists()).toBe(false)
    now += 300
    await vi.waitFor(() =>
      expect(stage().text()).toBe('Stage 2 of 2: connecting saved broker connections... k'),
    )
    expect(card.wrapper.get('[data-test="cell-status"]').text()).toContain('Loading')

    card.bridge
      .pending('connect_broker_connection')[0]!
      .resolve(record('k', 'ctp', { status: 'connected' }))
    await vi.waitFor(() => expect(stage().exists()).toBe(false))
  })

  it('lets a disconnect replace a connect under way', async () => {
    const card = mountCard({
      snapshot: snapshot(2, [instance('v', 'vkm')], { profiles: [record('v', 'vkm')] }),
    })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['v']))
    await clickRow(card.wrapper, 'v')
    await button(card.wrapper, 'connect').trigger('click')
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(1)
    await vi.waitFor(() =>
      expect(button(card.wrapper, 'disconnect').attributes('disabled')).toBeUndefined(),
    )
    await button(card.wrapper, 'disconnect').trigger('click')
    expect(card.bridge.sent('disconnect_broker_connection').map((c) => c.args)).toEqual([
      { req: { connection_id: 'v' } },
    ])
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(0)
    // The replaced connect's end changes nothing; the disconnect's end reads again.
    const reads = card.bridge.sent('get_adapter_management').length
    card.bridge
      .pending('connect_broker_connection')[0]!
      .reject({ code: 'BC0001', message: 'cancelled' })
    await Promise.resolve()
    expect(card.bridge.sent('get_adapter_management').length).toBe(reads)
    card.bridge.pending('disconnect_broker_connection')[0]!.resolve(record('v', 'vkm'))
    await vi.waitFor(() =>
      expect(card.bridge.sent('get_adapter_management').length).toBe(reads + 1),
    )
  })

  it('closes the editor, clears the selection and ends its attempts when the sign-in changes', async () => {
    const card = mountCard({
      snapshot: snapshot(2, [instance('v', 'vkm')], { profiles: [record('v', 'vkm')] }),
    })
    wrapper = card.wrapper
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['v']))
    await clickRow(card.wrapper, 'v')
    await button(card.wrapper, 'connect').trigger('click')
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(1)
    await button(card.wrapper, 'add').trigger('click')
    await vi.waitFor(() =>
      expect(document.querySelector('.el-dialog [data-test="adapter-editor-form"]')).not.toBeNull(),
    )

    useAuthStore(card.pinia).setAuth('token-bob', { username: 'bob', traderAccs: [] })
    await card.wrapper.vm.$nextTick()
    expect(card.bridge.listenerCount('adapter-login-progress')).toBe(0)
    expect(button(card.wrapper, 'selection-summary').text()).toBe('Select an adapter to manage it.')
    await vi.waitFor(() =>
      expect(document.querySelector('.el-dialog [data-test="adapter-editor-form"]')).toBeNull(),
    )
    // The new session's instances are read; the old connect's end reads nothing more.
    await vi.waitFor(() => expect(rowsOf(card.wrapper)).toEqual(['v']))
    const reads = card.bridge.sent('get_adapter_management').length
    card.bridge.pending('connect_broker_connection')[0]!.resolve(record('v', 'vkm'))
    await Promise.resolve()
    expect(card.bridge.sent('get_adapter_management').length).toBe(reads)
  })
})
