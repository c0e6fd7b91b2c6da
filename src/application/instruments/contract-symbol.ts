// A contract symbol as the terminal writes it: exchange, product and contract date, each
// non-blank, joined by "\" (for example "CME\ES\202612").

export const CONTRACT_SYMBOL_SEPARATOR = '\\'

/** Whether the text (trimmed) is a contract symbol: three non-blank parts joined by "\". */
export function isContractSymbol(text: string): boolean {
  const parts = text.trim().split(CONTRACT_SYMBOL_SEPARATOR)
  return parts.length === 3 && parts.every((part) => part.trim().length > 0)
}
