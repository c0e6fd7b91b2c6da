// The adapter editor's values and what they turn into: the instance and the broker login of a
// create or update. The checks here only decide whether Save is offered; the back end checks the
// change again and has the last word.

import {
  CONFIGURABLE_ADAPTER_TYPES,
  CTP_BROKER_PROFILES,
  CTP_NOTICE_VERSION,
  DATA_ADAPTER_TYPES,
  LOADABLE_ADAPTER_TYPES,
  type AdapterEndpointConfig,
  type AdapterInstanceConfig,
  type AdapterLoginInput,
  type AppEnvironment,
  type BrokerConnectionRecord,
} from '@/shared/events.generated'

/** CQG's demonstration API service, where a new CQG instance points until the user changes it. */
export const DEFAULT_CQG_API_HOST = 'demoapi.cqg.com'
export const DEFAULT_CQG_API_PORT = 443

export const CONNECTION_ID_PATTERN = /^[a-z0-9][a-z0-9_-]{0,63}$/

export interface AdapterEditorValues {
  connectionId: string
  adapterType: string
  displayName: string
  loadOnLogin: boolean
  host: string
  port: number | null
  marketDataHost: string
  marketDataPort: number | null
  environment: AppEnvironment
  username: string
  password: string
  brokerProfileId: string | null
  ctpConsent: boolean
}

/** What a save of the editor hands to the card. */
export interface AdapterEditorSubmit {
  instance: AdapterInstanceConfig
  login: AdapterLoginInput | null
}

export function isLoadableType(type: string): boolean {
  return (LOADABLE_ADAPTER_TYPES as readonly string[]).includes(type)
}

export function isDataType(type: string): boolean {
  return (DATA_ADAPTER_TYPES as readonly string[]).includes(type)
}

/** Types whose instances keep a separate market-data endpoint. */
export function hasMarketDataEndpoint(type: string): boolean {
  return type === 'vkm' || type === 'ctp'
}

/** The types a new instance may take: "ctp" only while the back end can load it. */
export function adapterTypeChoices(availableTypes: readonly string[]): string[] {
  return CONFIGURABLE_ADAPTER_TYPES.filter(
    (type) => type !== 'ctp' || availableTypes.includes(type),
  )
}

/** The locale keys of the id and name placeholders, which follow the chosen adapter type. */
export function placeholderKeys(type: string): { id: string; displayName: string } {
  if (type === 'vkm' || type === 'ctp' || type === 'tt')
    return {
      id: `adapterManagement.editor.idPlaceholders.${type}`,
      displayName: `adapterManagement.displayNamePlaceholders.${type}`,
    }
  return {
    id: 'adapterManagement.editor.idPlaceholder',
    displayName: 'adapterManagement.displayNamePlaceholder',
  }
}

export function isValidPort(port: number | null): port is number {
  return port !== null && Number.isInteger(port) && port >= 1 && port <= 65535
}

function endpointValues(type: string): Pick<AdapterEditorValues, 'host' | 'port'> {
  return type === 'cqg'
    ? { host: DEFAULT_CQG_API_HOST, port: DEFAULT_CQG_API_PORT }
    : { host: '', port: null }
}

/** The values of a new instance of the given type. */
export function newInstanceValues(type = 'cqg'): AdapterEditorValues {
  return {
    connectionId: '',
    adapterType: type,
    displayName: '',
    loadOnLogin: false,
    ...endpointValues(type),
    marketDataHost: '',
    marketDataPort: null,
    environment: 'demo',
    username: '',
    password: '',
    brokerProfileId: null,
    ctpConsent: false,
  }
}

/** A new instance switched to another type: endpoints, login and CTP choices start again. */
export function switchNewInstanceType(
  values: AdapterEditorValues,
  type: string,
): AdapterEditorValues {
  return {
    ...newInstanceValues(type),
    connectionId: values.connectionId,
    displayName: values.displayName,
    loadOnLogin: values.loadOnLogin,
    environment: values.environment,
  }
}

export function instanceValues(
  instance: AdapterInstanceConfig,
  record: BrokerConnectionRecord | null,
): AdapterEditorValues {
  const configuration = instance.configuration
  return {
    connectionId: instance.connection_id,
    adapterType: instance.adapter_type,
    displayName: instance.display_name,
    loadOnLogin: instance.load_on_login ?? false,
    host: instance.endpoint?.host ?? '',
    port: instance.endpoint?.port ?? null,
    marketDataHost: instance.market_data_endpoint?.host ?? '',
    marketDataPort: instance.market_data_endpoint?.port ?? null,
    environment: configuration.environment === 'production' ? 'production' : 'demo',
    username: record?.broker_username ?? '',
    password: '',
    brokerProfileId: configuration.broker_profile_id ?? null,
    ctpConsent: configuration.notice_version === CTP_NOTICE_VERSION,
  }
}

/** A password must be typed when the login is new or names another user than the saved one. */
export function passwordNeeded(
  values: AdapterEditorValues,
  record: BrokerConnectionRecord | null,
): boolean {
  const username = values.username.trim()
  if (!isLoadableType(values.adapterType) || username === '') return false
  return record?.credentials_ready !== true || record.broker_username !== username
}

function given(host: string, port: number | null): boolean {
  return host.trim() !== '' && isValidPort(port)
}

export function canSave(
  values: AdapterEditorValues,
  record: BrokerConnectionRecord | null,
): boolean {
  const type = values.adapterType
  if (!CONNECTION_ID_PATTERN.test(values.connectionId)) return false
  if (values.displayName.trim() === '') return false
  if (isLoadableType(type) && record !== null && values.username.trim() === '') return false
  if (type === 'cqg' && !given(values.host, values.port)) return false
  if (
    hasMarketDataEndpoint(type) &&
    !(given(values.host, values.port) && given(values.marketDataHost, values.marketDataPort))
  )
    return false
  if (passwordNeeded(values, record) && values.password.trim() === '') return false
  if (type === 'ctp' && !CTP_BROKER_PROFILES.some((p) => p.id === values.brokerProfileId))
    return false
  return true
}

function configurationOf(values: AdapterEditorValues): Record<string, string> {
  switch (values.adapterType) {
    case 'ctp': {
      const configuration: Record<string, string> = {
        broker_profile_id: values.brokerProfileId ?? '',
      }
      if (values.ctpConsent) configuration.notice_version = CTP_NOTICE_VERSION
      return configuration
    }
    case 'tt':
      return { endpoint_source: 'runtime-discovery' }
    default:
      return { environment: values.environment }
  }
}

/** The instance a save sends; `edited` is the instance the update editor was opened on. */
export function buildInstance(
  values: AdapterEditorValues,
  edited: AdapterInstanceConfig | null,
): AdapterInstanceConfig {
  const type = values.adapterType
  const loadable = isLoadableType(type)
  const endpoint: AdapterEndpointConfig | null =
    loadable && given(values.host, values.port)
      ? { host: values.host.trim(), port: values.port as number }
      : (edited?.endpoint ?? null)
  const instance: AdapterInstanceConfig = {
    connection_id: values.connectionId,
    adapter_type: type,
    display_name: values.displayName.trim(),
    endpoint,
    configuration: configurationOf(values),
  }
  if (loadable && values.loadOnLogin) instance.load_on_login = true
  if (edited?.load_products_on_login !== undefined && edited.load_products_on_login !== null)
    instance.load_products_on_login = edited.load_products_on_login
  if (hasMarketDataEndpoint(type))
    instance.market_data_endpoint = {
      host: values.marketDataHost.trim(),
      port: values.marketDataPort as number,
    }
  return instance
}

/**
 * The login a save sends, or null. A CTP password is taken exactly as typed (brokers accept
 * spaces in it); others are trimmed. An empty password is null: the saved one is kept.
 */
export function buildLogin(values: AdapterEditorValues): AdapterLoginInput | null {
  const username = values.username.trim()
  if (!isLoadableType(values.adapterType) || username === '') return null
  const password = values.adapterType === 'ctp' ? values.password : values.password.trim()
  return { broker_username: username, broker_password: password === '' ? null : password }
}
