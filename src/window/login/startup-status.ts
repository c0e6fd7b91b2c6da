// What the start-up progress shows, as lines of text with their tone: the sign-in's own progress
// (one line per adapter worker and one for the products), or, for an explicit adapter login, the
// line of its stage. Kept apart from the component so the texts can be checked as a table.

import type {
  AdapterRuntimePhase,
  ApplicationStartupProgress,
  ApplicationStartupWorker,
  BrokerConnectionStatus,
  LoginStartupStatus,
} from '@/shared/events.generated'

export type StatusTone = 'plain' | 'success' | 'error'

export interface StatusLine {
  text: string
  tone: StatusTone
}

export interface StartupStatusView {
  headline: string
  /** "Starting and connecting adapters (n/m finished)", with the sign-in's progress only. */
  summary: string | null
  lines: StatusLine[]
}

type Translate = (key: string, values?: Record<string, unknown>) => string

const EM_DASH = '\u2014'

function workerFinished(worker: ApplicationStartupWorker): boolean {
  return (
    worker.phase === 'failed' ||
    worker.connection_status === 'connected' ||
    worker.connection_status === 'failed'
  )
}

function workerState(t: Translate, worker: ApplicationStartupWorker): string {
  if (worker.phase === 'unloaded') return t('login.startup.waitingToStart')
  const status: BrokerConnectionStatus | null | undefined = worker.connection_status
  if (worker.phase === 'loading' || status === undefined || status === null) {
    return t(`login.startup.phase.${worker.phase satisfies AdapterRuntimePhase}`)
  }
  return t(`login.startup.connection.${status}`)
}

function workerTone(worker: ApplicationStartupWorker): StatusTone {
  if (worker.phase === 'failed' || worker.connection_status === 'failed') return 'error'
  return worker.connection_status === 'connected' ? 'success' : 'plain'
}

function stageLine(t: Translate, status: LoginStartupStatus | null, vkm: boolean): string {
  const stage = status?.stage
  if (vkm) {
    return stage === 'session_authenticating' || stage === 'startup_settled'
      ? t('login.startup.stage.vkmAuthenticating')
      : t('login.startup.stage.vkmStarting')
  }
  if (stage === 'connections_connecting') {
    const names = status?.connecting_connection_names ?? []
    return names.length === 0
      ? t('login.startup.stage.connectingSaved')
      : `${t('login.startup.stage.connectingSaved')} ${names.join(', ')}`
  }
  return t('login.startup.stage.tessaroStarting')
}

export function describeStartupStatus(
  t: Translate,
  status: LoginStartupStatus | null,
  hasVkmAuthentication: boolean,
  applicationStartup: ApplicationStartupProgress | null,
): StartupStatusView {
  const headline = t('login.startup.initializing')
  if (applicationStartup === null) {
    return {
      headline,
      summary: null,
      lines: [{ text: stageLine(t, status, hasVkmAuthentication), tone: 'plain' }],
    }
  }
  const workers = applicationStartup.workers
  const completed = workers.filter(workerFinished).length
  const lines: StatusLine[] = workers.map((worker) => ({
    text: `${worker.display_name} ${EM_DASH} ${workerState(t, worker)}`,
    tone: workerTone(worker),
  }))
  const products = applicationStartup.products_phase
  if (products !== undefined && products !== null) {
    const source = applicationStartup.product_source
    const suffix = source !== undefined && source !== null && source !== '' ? ` (${source})` : ''
    lines.push({
      text: `${t('login.startup.products')} ${EM_DASH} ${t(`login.startup.productsPhase.${products}`)}${suffix}`,
      tone: products === 'failed' ? 'error' : products === 'ready' ? 'success' : 'plain',
    })
  }
  return {
    headline,
    summary: t('login.startup.summary', { completed, total: workers.length }),
    lines,
  }
}
