// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const invokeCommand = vi.fn()
vi.mock('@/api', () => ({ invokeCommand: (...args: unknown[]) => invokeCommand(...args) }))

import { useProductStore } from './product-store'

function contracts(code: string, ...dates: string[]) {
  return {
    contracts_by_product: {
      [code]: dates.map((contract_date) => ({ contract_date, tick_size: 1 })),
    },
  }
}

const snapshot = {
  adapter_type: 'cqg',
  connection_id: 'c1',
  products: [],
  revision: 1,
  loading_complete: true,
}

describe('product store contract loads', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    invokeCommand.mockReset()
  })

  it('asks nothing for a blank connection', async () => {
    await useProductStore().ensureContractsForProduct('CME\\ES', { connectionId: '  ' })
    expect(invokeCommand).not.toHaveBeenCalled()
  })

  it('shares a load in flight, reuses held contracts and asks again when forced', async () => {
    const store = useProductStore()
    invokeCommand.mockResolvedValueOnce(snapshot)
    await store.loadProducts()
    let answer!: (value: unknown) => void
    invokeCommand.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const first = store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1' })
    const joined = store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1' })
    expect(invokeCommand).toHaveBeenLastCalledWith('get_contract_list', {
      products: ['CME\\ES'],
      connectionId: 'c1',
    })
    answer(contracts('CME\\ES', '202503'))
    await Promise.all([first, joined])
    expect(invokeCommand).toHaveBeenCalledTimes(2)
    expect(store.contractsByProduct['CME\\ES']?.map((c) => c.contract_date)).toEqual(['202503'])
    await store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1' })
    expect(invokeCommand).toHaveBeenCalledTimes(2)
    invokeCommand.mockResolvedValueOnce(contracts('CME\\ES', '202503', '202506'))
    await store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1', force: true })
    expect(store.contractsByProduct['CME\\ES']).toHaveLength(2)
    // A product the answer lacks is held empty.
    invokeCommand.mockResolvedValueOnce({ contracts_by_product: {} })
    await store.ensureContractsForProduct('CME\\NQ', { connectionId: 'c1' })
    expect(store.contractsByProduct['CME\\NQ']).toEqual([])
  })

  it('drops a result that arrives after a newer catalogue', async () => {
    const store = useProductStore()
    invokeCommand.mockResolvedValueOnce(snapshot)
    await store.loadProducts()
    let answer!: (value: unknown) => void
    invokeCommand.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const late = store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1' })
    invokeCommand.mockResolvedValueOnce(snapshot)
    await store.loadProducts({ force: true })
    answer(contracts('CME\\ES', '202503'))
    await late
    expect(store.contractsByProduct['CME\\ES']).toBeUndefined()
  })

  it('throws a failure, or with bestEffort only warns', async () => {
    const store = useProductStore()
    const refusal = { errorCode: 'IN0001', errorMsg: 'no', errorAction: null }
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    invokeCommand.mockRejectedValueOnce(refusal)
    await expect(store.ensureContractsForProduct('CME\\ES', { connectionId: 'c1' })).rejects.toBe(
      refusal,
    )
    expect(error).toHaveBeenCalledWith('[ProductStore] Failed to load contracts', refusal)
    invokeCommand.mockRejectedValueOnce(refusal)
    await store.ensureContractsForProduct('CME\\ES', {
      connectionId: 'c1',
      bestEffort: true,
      logContext: 'chain',
    })
    expect(warn).toHaveBeenCalledWith('[ProductStore] Best-effort contract preload failed', {
      productCode: 'CME\\ES',
      logContext: 'chain',
      error: refusal,
    })
  })
})
