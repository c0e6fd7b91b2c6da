// What the editor window was opened for, read back from the address the opener wrote
// (`openStrategyContractEditor`): a new contract, perhaps on an outright, or a stored one.

export type StrategyContractEditorSession =
  | { mode: 'create'; outright: string | null }
  | {
      mode: 'edit'
      contractName: string
      contractDate: string
      monitoring: boolean
      monitorRuleId: string | null
      monitorStGroup: string | null
    }

function trimmed(search: URLSearchParams, name: string): string | null {
  const value = search.get(name)?.trim() ?? ''
  return value === '' ? null : value
}

/** The session of the query, or null when it names no valid one. */
export function parseStrategyContractEditorSession(
  query: URLSearchParams | string,
): StrategyContractEditorSession | null {
  const search = typeof query === 'string' ? new URLSearchParams(query) : query
  const mode = trimmed(search, 'mode')
  if (mode === 'create') return { mode, outright: trimmed(search, 'outright') }
  if (mode !== 'edit') return null
  const contractName = trimmed(search, 'contractName')
  const contractDate = trimmed(search, 'contractDate')
  if (contractName === null || contractDate === null) return null
  const monitoring = search.get('monitoring') === 'true'
  return {
    mode,
    contractName,
    contractDate,
    monitoring,
    monitorRuleId: monitoring ? search.get('monitorRuleId') : null,
    monitorStGroup: monitoring ? search.get('monitorStGroup') : null,
  }
}

/** The route's query as the parser reads it: the first value of each name. */
export function searchOfRouteQuery(
  query: Record<string, string | null | (string | null)[] | undefined>,
): URLSearchParams {
  const search = new URLSearchParams()
  for (const [name, value] of Object.entries(query)) {
    const first = Array.isArray(value) ? value[0] : value
    if (typeof first === 'string') search.set(name, first)
  }
  return search
}
