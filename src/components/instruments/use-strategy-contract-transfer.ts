// The spreader builder's export and import of strategy files. An export writes the checked rows'
// contracts through the file service; an import reads a file (size first, then every field by its
// rule), shows a preview of what it would create against the destination list loaded afresh, and
// on confirmation checks that list once more and creates the ready contracts one at a time. A
// failure stops the rest; the preview says which were created. Each run carries a generation: a
// new sign-in, a closed panel or a newer read makes every later step of an older run do nothing.
import { ref, shallowRef, type Ref } from 'vue'
import { i18n } from '@/i18n'
import { isApiError, localizeApiError, showApiError } from '@/error'
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'
import type { StrategyContractCommandOptions } from '@/application/services/strategy_services/strategy_contract_cm'
import type { StrategyContractSnapshot } from '@/application/services/strategy_services/strategy_contract_source'
import { normalizePriceFormulaForSubmit } from './strategy-contract-payload'
import {
  STRATEGY_FILE_MAX_BYTES,
  STRATEGY_FILE_NAME,
  parseStrategyFile,
  serializeStrategyFile,
  strategyFileByteLength,
  strategyFileKey,
} from './strategy-contract-file'
import type { StrategyNotificationKind } from './strategy-contract-notification-presenter'

export type ImportRowStatus =
  'ready' | 'duplicate' | 'imported' | 'failed' | 'unknown' | 'notImported'

export interface ImportPreviewRow {
  contract: StrategyContract
  status: ImportRowStatus
  /** The same file key came earlier in the same file. */
  repeated: boolean
}

/** What the transfer needs of the rest of the window; the panel passes the real ones. */
export interface StrategyContractTransferDeps {
  loadSnapshot(options: { force: boolean }): Promise<StrategyContractSnapshot>
  createStrategy(
    contract: StrategyContract,
    options: StrategyContractCommandOptions,
  ): Promise<StrategyContractList>
  applyCommitted(list: StrategyContractList): void
  invalidateCache(): void
  cachedContracts(): readonly StrategyContract[]
  save(fileName: string, text: string): Promise<string | null>
  notify(kind: StrategyNotificationKind, message: string): void
  reloadProducts(): Promise<void> | void
}

/** A file as the picker gives it: its size, and its text once read. */
export interface StrategyFileInput {
  size: number
  text(): Promise<string>
}

export interface StrategyContractTransfer {
  exporting: Ref<boolean>
  reading: Ref<boolean>
  importing: Ref<boolean>
  previewOpen: Ref<boolean>
  previewRows: Ref<ImportPreviewRow[]>
  previewMessage: Ref<string>
  exportContracts(contracts: readonly StrategyContract[]): Promise<void>
  readFile(file: StrategyFileInput): Promise<void>
  confirmImport(): Promise<void>
  canConfirm(): boolean
  closePreview(): void
  /** Ends every run: a new sign-in or a closed panel. */
  cancel(): void
}

const t = (key: string, values?: Record<string, unknown>) =>
  values === undefined ? i18n.global.t(key) : i18n.global.t(key, values)

function keysOf(contracts: readonly StrategyContract[]): Set<string> {
  return new Set(contracts.map((contract) => strategyFileKey(contract)))
}

// What is created from a file's contract: the formula as the editor sends it, a blank active
// region "unused", a minimum move of -1 (unused) as the smallest move.
function prepareForCreate(contract: StrategyContract): StrategyContract {
  return {
    ...contract,
    price_formula: normalizePriceFormulaForSubmit(contract.price_formula),
    leg_contracts: contract.leg_contracts.map((leg) => ({
      ...leg,
      active_region: leg.active_region.trim() === '' ? '-1' : leg.active_region,
      min_move: leg.min_move === -1 ? 1 : leg.min_move,
    })),
  }
}

function errorText(error: unknown): string {
  return isApiError(error) ? localizeApiError(error).content : t('spreader.transfer.refreshFailed')
}

export function useStrategyContractTransfer(
  deps: StrategyContractTransferDeps,
): StrategyContractTransfer {
  const exporting = ref(false)
  const reading = ref(false)
  const importing = ref(false)
  const previewOpen = ref(false)
  const previewRows = shallowRef<ImportPreviewRow[]>([])
  const previewMessage = ref('')
  let generation = 0

  function setRows(rows: ImportPreviewRow[]): void {
    previewRows.value = rows
  }

  async function exportContracts(contracts: readonly StrategyContract[]): Promise<void> {
    if (exporting.value) return
    exporting.value = true
    try {
      let text: string
      try {
        text = serializeStrategyFile(contracts)
      } catch {
        deps.notify('warning', t('spreader.transfer.exportFailed'))
        return
      }
      if (strategyFileByteLength(text) > STRATEGY_FILE_MAX_BYTES) {
        deps.notify('warning', t('spreader.transfer.tooLarge'))
        return
      }
      let path: string | null
      try {
        path = await deps.save(STRATEGY_FILE_NAME, text)
      } catch (error) {
        if (isApiError(error)) showApiError(error)
        else deps.notify('warning', t('spreader.transfer.exportFailed'))
        return
      }
      if (path !== null)
        deps.notify('success', t('spreader.transfer.exported', { count: contracts.length }))
    } finally {
      exporting.value = false
    }
  }

  function closePreview(): void {
    previewOpen.value = false
    previewMessage.value = ''
    setRows([])
  }

  async function readFile(file: StrategyFileInput): Promise<void> {
    if (reading.value || importing.value) return
    closePreview()
    const run = ++generation
    if (file.size > STRATEGY_FILE_MAX_BYTES) {
      deps.notify('warning', t('spreader.transfer.tooLarge'))
      return
    }
    reading.value = true
    try {
      const text = await file.text()
      if (run !== generation) return
      let contracts: StrategyContract[]
      try {
        contracts = parseStrategyFile(text)
      } catch {
        deps.notify('warning', t('spreader.transfer.invalidFile'))
        return
      }
      let destination: StrategyContractSnapshot
      try {
        destination = await deps.loadSnapshot({ force: true })
      } catch (error) {
        // A refusal of the command was shown already.
        if (run === generation && !isApiError(error))
          deps.notify('warning', t('spreader.transfer.refreshFailed'))
        return
      }
      if (run !== generation) return
      const existing = keysOf(destination.contracts)
      const seen = new Set<string>()
      setRows(
        contracts.map((contract) => {
          const key = strategyFileKey(contract)
          const repeated = seen.has(key)
          seen.add(key)
          const status: ImportRowStatus = repeated || existing.has(key) ? 'duplicate' : 'ready'
          return { contract, status, repeated }
        }),
      )
      previewOpen.value = true
    } catch {
      if (run === generation) deps.notify('warning', t('spreader.transfer.invalidFile'))
    } finally {
      if (run === generation) reading.value = false
    }
  }

  function canConfirm(): boolean {
    const rows = previewRows.value
    if (rows.length === 0 || importing.value || reading.value) return false
    return (
      rows.some((row) => row.status === 'ready') || rows.every((row) => row.status === 'duplicate')
    )
  }

  async function confirmImport(): Promise<void> {
    if (!canConfirm()) return
    const run = generation
    importing.value = true
    previewMessage.value = ''
    let imported = 0
    try {
      let destination: StrategyContractSnapshot
      try {
        destination = await deps.loadSnapshot({ force: true })
      } catch (error) {
        if (run === generation) previewMessage.value = errorText(error)
        return
      }
      if (run !== generation) return
      let existing = keysOf(destination.contracts)
      // Marked again against the list as it is now: another window may have created or deleted
      // some of them since the preview was built.
      let newlyReady = false
      const rows = previewRows.value.map((row) => {
        if (row.repeated || (row.status !== 'ready' && row.status !== 'duplicate')) return row
        const status: ImportRowStatus = existing.has(strategyFileKey(row.contract))
          ? 'duplicate'
          : 'ready'
        if (row.status === 'duplicate' && status === 'ready') newlyReady = true
        return { ...row, status }
      })
      setRows(rows)
      // The user sees the newly importable row before anything of it is created.
      if (newlyReady) return

      for (let at = 0; at < rows.length; at += 1) {
        const row = rows[at]!
        if (row.status !== 'ready') continue
        const key = strategyFileKey(row.contract)
        if (existing.has(key) || keysOf(deps.cachedContracts()).has(key)) {
          rows[at] = { ...row, status: 'duplicate' }
          setRows([...rows])
          continue
        }
        try {
          const list = await deps.createStrategy(prepareForCreate(row.contract), {
            suppressErrorToast: true,
          })
          if (run !== generation) return
          deps.applyCommitted(list)
          existing = keysOf(list.contracts)
          rows[at] = { ...row, status: 'imported' }
          imported += 1
          setRows([...rows])
        } catch (error) {
          if (run !== generation) return
          if (isApiError(error) && error.errorCode === 'ST0002') {
            // Perhaps another window created it meanwhile: then it is a duplicate, not a failure.
            try {
              const again = await deps.loadSnapshot({ force: true })
              if (run !== generation) return
              existing = keysOf(again.contracts)
              if (existing.has(key)) {
                rows[at] = { ...row, status: 'duplicate' }
                setRows([...rows])
                continue
              }
            } catch {
              if (run !== generation) return
            }
          }
          const unknown = !isApiError(error) || error.errorCode === 'ST0007'
          if (unknown) deps.invalidateCache()
          rows[at] = { ...row, status: unknown ? 'unknown' : 'failed' }
          for (let rest = at + 1; rest < rows.length; rest += 1) {
            if (rows[rest]!.status === 'ready')
              rows[rest] = { ...rows[rest]!, status: 'notImported' }
          }
          setRows([...rows])
          previewMessage.value = isApiError(error)
            ? localizeApiError(error).content
            : t('errors.codes.ST0007.message')
          return
        }
      }
    } finally {
      if (run === generation) importing.value = false
      if (imported > 0) void Promise.resolve(deps.reloadProducts()).catch(() => undefined)
    }
  }

  function cancel(): void {
    generation += 1
    reading.value = false
    importing.value = false
    closePreview()
  }

  return {
    exporting,
    reading,
    importing,
    previewOpen,
    previewRows,
    previewMessage,
    exportContracts,
    readFile,
    confirmImport,
    canConfirm,
    closePreview,
    cancel,
  }
}
