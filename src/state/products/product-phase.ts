/** Where a connection's product catalogue stands, as the adapter card shows it. */
export type AdapterProductPhase = 'not_loaded' | 'loading' | 'ready' | 'failed'
