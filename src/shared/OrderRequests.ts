// The order request records the front end hands to the commands `outright_order_ops` and
// `strategy_order_ops`, as the back end reads them. Written by hand until the record definitions
// are generated from the back end's own declarations; keep them in this one file so that the
// generated file can replace it. Absent optional members are null or left out: the back end reads
// both as absent.

export type OrderType =
  | 'market'
  | 'limit'
  | 'stop'
  | 'stop_limit'
  | 'float_limit'
  | 'others'
  | 'trailing_stop'
  | 'twap'
  | 'fak_algo'
  | 'parked_limit'
  | 'parked_stop'
  | 'parked_stop_limit'
  | 'pov'
export type TimeInForce = 'day' | 'gtc' | 'gtd'
export type CanonicalOrderSide = 'buy' | 'sell'
export type CanonicalOpenClose =
  | 'open'
  | 'close'
  | 'close_today'
  | 'auto'
  | 'open_close'
  | 'close_open'
  | 'none'
  | 'auto_oc_split'
export type CanonicalHedgeFlag = 'speculate' | 'hedge' | 'arbitrage' | 'all'
export type StrategyControlAction = 'cancel' | 'pause' | 'resume'

/** Canonical classification for outright and strategy orders. */
export type OrderKind = 'outright' | 'strategy'
export const ORDER_KIND = { OUTRIGHT: 'outright', STRATEGY: 'strategy' } as const
export const OUTRIGHT_ORDER_ACTION = { ADD: 'add', AMEND: 'amend', CANCEL: 'cancel' } as const
export const STRATEGY_ORDER_ACTION = { ADD: 'add', AMEND: 'amend', CONTROL: 'control' } as const

export interface TwapOrderParams {
  start_time_utc?: string | null
  total_time_seconds: number
  slice_time_seconds: number
  order_size_variation_percent: number
  fak_fill: boolean
  initial_offset: number
  slice_time_variation_percent: number
  algo_type: number
  fak_retry_time: number
  last_slice_retry_time: number
  fak_offset: number
  soft_reject_limit: number
  reject_wait_time_seconds: number
  time_extension_percent: number
}

export interface PovOrderParams {
  participation_rate: number
  check_interval_seconds: number
  end_time_utc?: string | null
  primary_order_style: number
}

/** Add New Outright Order Request */
export interface NewOutrightOrder {
  trader_account: string
  exchange_name: string
  contract_name: string
  contract_date: string
  order_type: OrderType
  time_in_force: TimeInForce
  order_side: CanonicalOrderSide
  lots: number
  price1: number
  price2?: number | null
  open_close: CanonicalOpenClose
  hedge_flag: CanonicalHedgeFlag
  client_order_id: string
  is_fixed_price: boolean
  remarks?: string | null
  order_reference?: string | null
  c_book?: string | null
  c_strategy?: string | null
  twap?: TwapOrderParams | null
  pov?: PovOrderParams | null
}

export interface CancelOutrightOrder {
  client_order_id: string
  order_type?: OrderType | null
}

export interface AmendOutrightOrder {
  client_order_id: string
  trader_account: string
  lots?: number | null
  price1: number
  price2?: number | null
  remarks?: string | null
  order_reference?: string | null
  c_book?: string | null
  c_strategy?: string | null
}

export type OutrightOrderAction =
  | { action_type: 'add'; payload: NewOutrightOrder }
  | { action_type: 'cancel'; payload: CancelOutrightOrder }
  | { action_type: 'amend'; payload: AmendOutrightOrder }

export interface OutrightOrderRequest {
  connection_id?: string | null
  routing_account?: string | null
  action: OutrightOrderAction
}

/** Add New Strategy Order Request */
export interface NewStrategyOrder {
  contract_name: string
  contract_date: string
  order_type: OrderType
  time_in_force: TimeInForce
  order_side: CanonicalOrderSide
  lots: number
  client_order_id: string
  trader_accounts: string[]
  scheduled_time_utc: string
  price1?: number | null
  price2?: number | null
  open_close: CanonicalOpenClose[]
  hedge_flag: CanonicalHedgeFlag[]
  is_fixed_price?: boolean | null
  lots_multiplier?: number[] | null
  min_active_vol?: number | null
  max_vol?: number[] | null
  is_paused_on_order?: boolean | null
  remarks?: string | null
  c_book?: string | null
  c_strategy?: string | null
}

export interface ControlStrategyOrder {
  action: StrategyControlAction
  order_id: string
}

export interface AmendStrategyOrder {
  order_id: string
  lots?: number | null
  price1?: number | null
  price2?: number | null
  remarks?: string | null
  c_book?: string | null
  c_strategy?: string | null
}

export type StrategyOrderAction =
  | { action_type: 'add'; payload: NewStrategyOrder }
  | { action_type: 'control'; payload: ControlStrategyOrder }
  | { action_type: 'amend'; payload: AmendStrategyOrder }

export interface StrategyOrderRequest {
  connection_id?: string | null
  action: StrategyOrderAction
  routing_account?: string | null
}
