// The strategy contract editor's work apart from its drawing: loading what the form needs for the
// session the window was opened for, and sending the form's payload through the create or update
// command with the revision the window read. Every dependency is passed in, so a test drives the
// same code with a fake bridge behind the real stores.
import { computed, ref, shallowRef } from 'vue'
import { isApiError, localizeApiError } from '@/error'
import { i18n } from '@/i18n'
import type {
  ApiError,
  StrategyContract,
  StrategyContractList,
  StrategyContractRename,
} from '@/shared/events.generated'
import {
  applyCommittedStrategyContracts,
  buildStrategyContractRename,
  buildStrategyContractSourceKey,
  findStrategyContractBySourceKey,
  shouldRefreshStrategyContracts,
  type StrategyContractSnapshot,
} from '@/application/services/strategy_services/strategy_contract_source'
import type { StrategyContractUpdateRequest } from '@/application/services/strategy_services/strategy-contract-editor-service'
import {
  toStrategyContract,
  type StrategyContractPayload,
  type StrategyModeClasses,
} from '@/components/instruments/strategy-contract-payload'
import { useStrategyContractDialogSession } from '@/components/instruments/use-strategy-contract-dialog-session'
import type { StrategyContractEditorSession } from './editor-session'

export type StrategyContractEditorState =
  | 'loading'
  | 'ready'
  | 'invalid-session'
  | 'unsupported-adapter'
  | 'missing-contract'
  | 'bootstrap-failed'

export interface StrategyContractEditorDeps {
  session: StrategyContractEditorSession | null
  /** Whether the runtime configuration has a VKM adapter instance (it is loaded first). */
  loadSupportsStrategyContracts(): Promise<boolean>
  loadProducts(options?: { force?: boolean }): Promise<void>
  loadSnapshot(): Promise<StrategyContractSnapshot>
  subscribeSnapshots(
    listener: (
      snapshot: StrategyContractSnapshot,
      current: boolean,
      rename: StrategyContractRename | null,
    ) => void,
  ): () => void
  modeClasses(): StrategyModeClasses
  createStrategy(contract: StrategyContract): Promise<StrategyContractList>
  updateStrategy(request: StrategyContractUpdateRequest): Promise<StrategyContractList>
  notifySuccess(message: string): void
  closeWindow(): void
}

export const PRICE_FORMULA_FIELD = 'price_formula'

function fieldOf(error: ApiError, key: string): string | undefined {
  return error.errorFields?.find((field) => field.key === key)?.value
}

/** A revision the page can hold and send back exactly. */
function readRevision(value: unknown): number | null {
  if (typeof value === 'string') {
    if (!/^\d+$/.test(value.trim())) return null
    value = Number(value.trim())
  }
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null
}

/** ASCII letters upper-cased, nothing else. */
function asciiUpper(text: string): string {
  return text.replace(/[a-z]/g, (letter) => letter.toUpperCase())
}

function lookupKey(name: string, date: string): string {
  return asciiUpper(`STRATEGY\\${name.trim()}\\${date.trim()}`)
}

export function useStrategyContractEditor(deps: StrategyContractEditorDeps) {
  const t = i18n.global.t
  const state = ref<StrategyContractEditorState>('loading')
  const contract = shallowRef<StrategyContract | null>(null)
  const group = ref<string | null>(null)
  const capturedRevision = ref<number | null>(null)
  const submissionError = ref('')
  const fieldErrors = ref<Partial<Record<typeof PRICE_FORMULA_FIELD, string>>>({})
  const monitoringKey = ref<string | null>(null)
  const monitoredContract = shallowRef<StrategyContract | null>(null)
  const cacheCurrent = ref(false)
  const dialog = useStrategyContractDialogSession()
  let loadRun = 0
  let unsubscribe: (() => void) | undefined

  function followSnapshot(
    snapshot: StrategyContractSnapshot,
    current: boolean,
    rename: StrategyContractRename | null,
  ): void {
    cacheCurrent.value = current && snapshot.st_group === group.value
    const key = monitoringKey.value
    if (!cacheCurrent.value || key === null) return
    const next = rename !== null && rename.old_key === key ? rename.new_key : key
    monitoringKey.value = next
    monitoredContract.value = findStrategyContractBySourceKey(next, snapshot.contracts)
  }

  async function load(): Promise<void> {
    loadRun += 1
    const run = loadRun
    const stale = () => run !== loadRun
    state.value = 'loading'
    capturedRevision.value = null
    dialog.activate()
    const session = deps.session
    if (session === null) {
      state.value = 'invalid-session'
      return
    }
    try {
      const supported = await deps.loadSupportsStrategyContracts()
      if (stale()) return
      if (!supported) {
        state.value = 'unsupported-adapter'
        return
      }
      try {
        await deps.loadProducts()
      } catch {
        if (!stale()) state.value = 'bootstrap-failed'
        return
      }
      if (stale()) return
      if (session.mode === 'create') {
        contract.value = null
        state.value = 'ready'
        return
      }
      unsubscribe ??= deps.subscribeSnapshots(followSnapshot)
      const snapshot = await deps.loadSnapshot()
      if (stale()) return
      group.value = snapshot.st_group ?? null
      if (session.monitorStGroup !== null && session.monitorStGroup !== group.value) {
        state.value = 'missing-contract'
        return
      }
      // The rule every other caller finds a strategy by: its source key, trimmed, ASCII case
      // folded, the first that matches. An exact comparison would leave a contract stored with
      // blanks around its name (which the session trims) impossible to edit.
      const wanted = lookupKey(session.contractName, session.contractDate)
      const found = snapshot.contracts.find(
        (entry) => lookupKey(entry.contract_name, entry.contract_date) === wanted,
      )
      if (found === undefined) {
        state.value = 'missing-contract'
        return
      }
      const revision = readRevision(snapshot.revision)
      if (revision === null) {
        state.value = 'bootstrap-failed'
        return
      }
      contract.value = found
      capturedRevision.value = revision
      monitoringKey.value = buildStrategyContractSourceKey(found)
      monitoredContract.value = found
      cacheCurrent.value = !shouldRefreshStrategyContracts()
      state.value = 'ready'
    } catch {
      if (!stale()) state.value = 'bootstrap-failed'
    }
  }

  function clearSubmissionErrors(): void {
    submissionError.value = ''
    fieldErrors.value = {}
  }

  async function submit(payload: StrategyContractPayload): Promise<void> {
    const session = deps.session
    if (session === null || state.value !== 'ready') return
    const run = dialog.begin()
    if (run === undefined) return
    clearSubmissionErrors()
    try {
      const request = toStrategyContract(payload, deps.modeClasses())
      let list: StrategyContractList
      let rename: StrategyContractRename | null = null
      if (session.mode === 'edit') {
        const original = contract.value
        if (capturedRevision.value === null || original === null) return
        list = await deps.updateStrategy({
          original_contract_name: original.contract_name,
          original_contract_date: original.contract_date,
          modified_strategy_contract: request,
          expected_revision: capturedRevision.value,
        })
        rename = buildStrategyContractRename(
          original.contract_name,
          original.contract_date,
          request.contract_name,
          request.contract_date,
        )
      } else {
        list = await deps.createStrategy(request)
      }
      applyCommittedStrategyContracts(list, rename)
      void deps.loadProducts({ force: true }).catch(() => undefined)
      if (!dialog.isCurrent(run)) return
      deps.notifySuccess(
        t(session.mode === 'edit' ? 'spreader.messages.updated' : 'spreader.messages.created'),
      )
      deps.closeWindow()
    } catch (failure) {
      if (!dialog.isCurrent(run)) return
      if (!isApiError(failure)) {
        submissionError.value = t('errors.codes.ST0007.message')
      } else if (fieldOf(failure, 'validation_field') === PRICE_FORMULA_FIELD) {
        const retry = readRevision(fieldOf(failure, 'retry_revision'))
        if (session.mode === 'edit' && retry !== null) capturedRevision.value = retry
        fieldErrors.value = { price_formula: t('spreader.form.validation.priceFormulaFormat') }
      } else {
        submissionError.value = localizeApiError(failure).content
      }
    } finally {
      dialog.finish(run)
    }
  }

  function dispose(): void {
    loadRun += 1
    unsubscribe?.()
    unsubscribe = undefined
    dialog.invalidate()
  }

  return {
    state,
    contract,
    group,
    capturedRevision,
    submissionError,
    fieldErrors,
    monitoringKey,
    monitoredContract,
    monitoringEnabled: computed(() => cacheCurrent.value && !dialog.submitting.value),
    submitting: dialog.submitting,
    load,
    submit,
    clearSubmissionErrors,
    dispose,
  }
}
