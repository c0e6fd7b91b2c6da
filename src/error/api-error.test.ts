import { afterEach, describe, expect, it } from 'vitest'
import { setLocale } from '@/i18n'
import type { ApiError, ApiErrorField } from '@/shared/events.generated'
import { isApiError, isUnknownOutcome, localizeApiError, shownErrorMessage } from './api-error'

function fields(values: Record<string, string>): ApiErrorField[] {
  return Object.entries(values).map(([key, value]) => ({ key, value }))
}

function record(partial: Partial<ApiError>): ApiError {
  return { errorCode: 'IN0001', errorMsg: 'Internal server error', errorAction: null, ...partial }
}

const PORT_IN_USE_EN =
  'The local message bus port 14222 is already in use. Close other Ozmira Halvo/NATS processes or restart the computer, then try again.'
const BUS_REQUEST_FAILED_EN =
  'The local message bus request failed. Try again; if the problem continues, restart Ozmira Halvo.'

describe('isApiError', () => {
  const complete = {
    errorCode: 'NT0002',
    errorMsg: 'Failed to start embedded NATS server: boom',
    errorAction: 'CONTACT_SUPPORT',
    errorKey: 'NT0002.startupFailed',
    errorFields: [{ key: 'detail', value: 'boom' }],
  }

  it.each<[string, unknown, boolean]>([
    ['a complete record', complete, true],
    ['a record without key and fields', { errorCode: 'X', errorMsg: 'm', errorAction: null }, true],
    ['a null key and an empty field list', { ...complete, errorKey: null, errorFields: [] }, true],
    ['unknown extra members', { ...complete, detail: 1 }, true],
    ['a record without the errorAction member', { errorCode: 'X', errorMsg: 'm' }, false],
    ['an errorAction left undefined', { ...complete, errorAction: undefined }, false],
    ['a numeric errorAction', { ...complete, errorAction: 1 }, false],
    ['a numeric errorCode', { ...complete, errorCode: 2 }, false],
    ['a missing errorMsg', { errorCode: 'X', errorAction: null }, false],
    ['a numeric errorKey', { ...complete, errorKey: 7 }, false],
    ['errorFields null', { ...complete, errorFields: null }, false],
    ['errorFields not a list', { ...complete, errorFields: { key: 'a', value: 'b' } }, false],
    ['a null field', { ...complete, errorFields: [null] }, false],
    ['a field without value', { ...complete, errorFields: [{ key: 'a' }] }, false],
    [
      'a field with a numeric value',
      { ...complete, errorFields: [{ key: 'port', value: 14222 }] },
      false,
    ],
    ['snake_case member names', { error_code: 'X', error_msg: 'm', error_action: null }, false],
    ['null', null, false],
    ['undefined', undefined, false],
    ['a string', 'NT0002', false],
    ['an array', ['NT0002', 'm', null], false],
    ['a thrown Error', new Error('boom'), false],
  ])('%s → %s', (_name, value, expected) => {
    expect(isApiError(value)).toBe(expected)
  })
})

describe('isUnknownOutcome', () => {
  it.each<[string, ApiError | null | undefined, boolean]>([
    ['the marker field', record({ errorFields: fields({ operation_outcome: 'unknown' }) }), true],
    [
      'the marker among other fields',
      record({ errorFields: fields({ detail: 'x', operation_outcome: 'unknown', worker: 'w' }) }),
      true,
    ],
    [
      'the value in another case',
      record({ errorFields: fields({ operation_outcome: 'Unknown' }) }),
      false,
    ],
    [
      'the value with blanks',
      record({ errorFields: fields({ operation_outcome: ' unknown' }) }),
      false,
    ],
    [
      'the key in another case',
      record({ errorFields: fields({ Operation_Outcome: 'unknown' }) }),
      false,
    ],
    ['another outcome', record({ errorFields: fields({ operation_outcome: 'rejected' }) }), false],
    ['no fields member', record({}), false],
    ['an empty field list', record({ errorFields: [] }), false],
    ['no record', undefined, false],
    ['null', null, false],
  ])('%s → %s', (_name, value, expected) => {
    expect(isUnknownOutcome(value)).toBe(expected)
  })
})

describe('shownErrorMessage', () => {
  it.each<[string, Record<string, string>, string]>([
    ['Failed to process order event: {detail}', {}, 'Failed to process order event'],
    [
      'Failed to process order event: {detail}',
      { detail: 'x' },
      'Failed to process order event: x',
    ],
    ['Failed to launch broker worker {worker}: {detail}', {}, 'Failed to launch broker worker'],
    ['Theme {theme} not allowed', {}, 'Theme not allowed'],
    [
      'VKM WebSocket error {error_code}: {error_message} (action: {action_message})',
      {},
      'VKM WebSocket error',
    ],
    [
      'VKM WebSocket error {error_code}: {error_message} (action: {action_message})',
      { error_code: '7', action_message: 'wait' },
      'VKM WebSocket error 7 (action: wait)',
    ],
    ['set {x} {} {detail', {}, 'set {x} {} {detail'],
    ['a {b {detail}', {}, 'a {b'],
    ['{detail}', { constructor: 'x' }, ''],
  ])('%s with %o', (message, values, shown) => {
    expect(shownErrorMessage(message, values)).toBe(shown)
  })
})

describe('localizeApiError', () => {
  afterEach(() => {
    setLocale('en')
  })

  it.each<['en' | 'zh', string]>([
    ['en', "Start a keyring such as your desktop's own (GNOME Keyring or KWallet)"],
    ['zh', 'GNOME Keyring 或 KWallet'],
  ])('a credential store that cannot be reached names what to start (%s)', (locale, part) => {
    setLocale(locale)
    const shown = localizeApiError(
      record({
        errorCode: 'KQ0015',
        errorMsg: 'Broker credential store failed: no Secret Service is running on the session bus',
        errorKey: 'KQ0015.storeUnavailable',
      }),
    )
    expect(shown.content).toContain(part)
    expect(shown.content).toContain('Secret Service')
  })

  describe('in English', () => {
    it.each<[string, ApiError, string, string]>([
      [
        'key found: its message filled from the fields, the action appended',
        record({
          errorCode: 'NT0002',
          errorMsg: 'Failed to start embedded NATS server: {detail}',
          errorAction: 'CONTACT_SUPPORT',
          errorKey: 'NT0002.portUnavailable',
          errorFields: fields({ port: '14222' }),
        }),
        'Error NT0002',
        `${PORT_IN_USE_EN} (Contact support)`,
      ],
      [
        'a changed broker certificate: which server, that nothing was sent, what to do',
        record({
          errorCode: 'VKM1205',
          errorMsg:
            'VKM server certificate pin mismatch for https://10.0.0.5:443. Expected pinned SHA-256 aa11, got bb22. The IP endpoint pin must refresh from /tls/certificate and pass SAN validation before reconnecting.',
          errorKey: 'VKM1205.certificateChanged',
          errorFields: fields({
            address: 'https://10.0.0.5:443',
            expected: 'aa11',
            actual: 'bb22',
            certificate_file: '/home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.cer',
            thumbprint_file: '/home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.sha256',
          }),
        }),
        'VKM server certificate changed',
        'The VKM server at https://10.0.0.5:443 presented a different certificate from the one Halvo trusted when it first connected, so Halvo stopped before sending it anything: no login and no orders went out. If your administrator confirms that the server was given a new certificate (its SHA-256 fingerprint is bb22), remove /home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.cer and /home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.sha256 and connect again to trust the new one. Otherwise do not connect: someone may be intercepting the connection.',
      ],
      [
        'key found with a title of its own',
        record({ errorCode: 'FL0001', errorMsg: 'x', errorAction: 'RETRY', errorKey: 'FL0001' }),
        'File save failed',
        'The file could not be saved. No file was saved. (Retry)',
      ],
      [
        'no key: the title still comes from the code, the message is kept',
        record({ errorCode: 'FL0001', errorMsg: 'Disk full while saving', errorAction: 'RETRY' }),
        'File save failed',
        'Disk full while saving (Retry)',
      ],
      [
        'a null key behaves like no key',
        record({ errorCode: 'NT0003', errorMsg: 'Raw text', errorKey: null }),
        'Error NT0003',
        'Raw text',
      ],
      [
        'a blank key: title and message looked up by the code',
        record({ errorCode: 'NT0003', errorMsg: 'Raw text', errorAction: 'RETRY', errorKey: '  ' }),
        'Error NT0003',
        `${BUS_REQUEST_FAILED_EN} (Retry)`,
      ],
      [
        'a lower-case code with its key finds the texts',
        record({ errorCode: 'nt0003', errorMsg: 'Raw text', errorKey: 'NT0003' }),
        'Error NT0003',
        BUS_REQUEST_FAILED_EN,
      ],
      [
        'a lower-case code without key: upper-cased title, message as received',
        record({ errorCode: ' nt0003 ', errorMsg: 'Raw text' }),
        'Error NT0003',
        'Raw text',
      ],
      [
        'a lower-case code finds the title of the upper-case code',
        record({ errorCode: 'fl0001', errorMsg: 'Raw text' }),
        'File save failed',
        'Raw text',
      ],
      [
        'the key is not case-folded',
        record({ errorCode: 'NT0002', errorMsg: 'Raw text', errorKey: 'nt0002.portunavailable' }),
        'Error NT0002',
        'Raw text',
      ],
      [
        'a key without texts keeps the message',
        record({ errorCode: 'NT0002', errorMsg: 'Raw text', errorKey: 'NT0002.notListed' }),
        'Error NT0002',
        'Raw text',
      ],
      [
        'a key that names a node with sub-nodes only keeps the message',
        record({ errorCode: 'OI0001', errorMsg: 'Raw text', errorKey: 'OI0001' }),
        'Error OI0001',
        'Raw text',
      ],
      [
        'a key under the updater plain text finds nothing',
        record({
          errorCode: 'UPDATER_GENERATION_BLOCKED',
          errorMsg: 'Raw text',
          errorKey: 'UPDATER_GENERATION_BLOCKED',
        }),
        'Error UPDATER_GENERATION_BLOCKED',
        'Raw text',
      ],
      [
        'a title found through the key',
        record({ errorCode: 'AM0001', errorMsg: 'x', errorKey: 'AM0001.staleEdit' }),
        'Adapter Management',
        'The adapter list changed. Refresh it and reopen the editor.',
      ],
      [
        'a key under another code than the record code',
        record({
          errorCode: 'VKM0003',
          errorMsg: 'x',
          errorKey: 'VKM.decodePayloadFailed',
          errorFields: fields({ dto: 'OrderDto', field: 'price' }),
        }),
        'Error VKM0003',
        'VKM response payload decode failed for OrderDto at price.',
      ],
      [
        'an unknown code without key',
        record({ errorCode: 'ZZ9999', errorMsg: 'Something odd' }),
        'Error ZZ9999',
        'Something odd',
      ],
      [
        'an empty code',
        record({ errorCode: '', errorMsg: 'Something odd' }),
        'Error UNKNOWN',
        'Something odd',
      ],
      ['a blank code', record({ errorCode: '   ', errorMsg: 'm' }), 'Error UNKNOWN', 'm'],
      [
        'CHECK_INPUTS has no text: the raw word is shown',
        record({
          errorCode: 'NM0001',
          errorMsg: 'Numeric calculation error: NaN',
          errorAction: 'CHECK_INPUTS',
        }),
        'Error NM0001',
        'Numeric calculation error: NaN (CHECK_INPUTS)',
      ],
      [
        'the action is trimmed and upper-cased for the lookup',
        record({ errorMsg: 'm', errorAction: ' retry ' }),
        'Error IN0001',
        'm (Retry)',
      ],
      [
        'an action without text is shown exactly as received',
        record({ errorMsg: 'm', errorAction: 'Call_Desk' }),
        'Error IN0001',
        'm (Call_Desk)',
      ],
      [
        'a blank action is no action',
        record({ errorMsg: 'm', errorAction: '  ' }),
        'Error IN0001',
        'm',
      ],
      [
        'a repeated field: the later value wins',
        record({
          errorCode: 'WN0001',
          errorMsg: 'x',
          errorKey: 'WN0001',
          errorFields: [
            { key: 'window_id', value: 'main' },
            { key: 'window_id', value: 'orders-2' },
          ],
        }),
        'Error WN0001',
        'Window orders-2 was not found.',
      ],
      [
        'field values are inserted literally, never read as message syntax',
        record({
          errorCode: 'WN0001',
          errorMsg: 'x',
          errorKey: 'WN0001',
          errorFields: fields({ window_id: "{detail} @:errors.titleWithCode | {'@'}" }),
        }),
        'Error WN0001',
        "Window {detail} @:errors.titleWithCode | {'@'} was not found.",
      ],
      [
        'an unknown outcome: no action, the reconcile advice',
        record({
          errorCode: 'OR0001',
          errorMsg: 'Failed to process order event: {detail}',
          errorKey: 'OR0001.outcomeUnknown',
          errorFields: fields({ operation_outcome: 'unknown' }),
        }),
        'Error OR0001',
        'The order operation outcome is unknown. Do not submit it again. Refresh the selected connection and reconcile the order before taking further action.',
      ],
      [
        'linked texts: a CTP answer with its message',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorAction: 'CONTACT_SUPPORT',
          errorKey: 'CT0001.queryFailed.ctp',
          errorFields: fields({ ctp_error_code: '90', ctp_error_message: 'Query not ready' }),
        }),
        'Error CTP: [90]',
        'CTP read query failed. CTP: [90] Query not ready (Contact support)',
      ],
      [
        'linked texts: a CTP answer with a code only',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorKey: 'CT0001.tradingLoginFailed.ctpCodeOnly',
          errorFields: fields({ ctp_error_code: '3' }),
        }),
        'Error CTP: [3]',
        'CTP trading login failed. CTP: [3] No error message was provided.',
      ],
      [
        'linked texts: a CTP disconnect reason',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorKey: 'CT0001.connectionLost.ctpReason',
          errorFields: fields({
            ctp_disconnect_reason: 'network read failed',
            ctp_disconnect_hex: '0x1001',
          }),
        }),
        'Error CT0001',
        'The CTP connection was lost. CTP disconnect reason: network read failed (0x1001).',
      ],
      [
        'a CTP price off the tick, named with the tick, nothing for support',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorKey: 'CT0001.invalidOrder.priceOffTick',
          errorFields: fields({ price: '7790.5', tick_size: '1' }),
        }),
        'Error CT0001',
        'The price 7790.5 is not a whole number of ticks of 1. Enter a price on a tick.',
      ],
      [
        'CTP orders not yet reconciled: neither a new order nor a cancel goes',
        record({ errorCode: 'CT0001', errorMsg: 'x', errorKey: 'CT0001.reconciliationRequired' }),
        'Error CT0001',
        'The CTP orders must be reconciled before orders can be sent or cancelled.',
      ],
      [
        'a CTP price not above zero, named with the tick',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorKey: 'CT0001.invalidOrder.priceNotPositive',
          errorFields: fields({ price: '-5', tick_size: '0.5' }),
        }),
        'Error CT0001',
        'The price -5 is not above zero. Enter a price of one tick of 0.5 or more.',
      ],
      [
        'a key in lookup-path syntax finds nothing',
        record({ errorCode: 'NT0003', errorMsg: 'Raw text', errorKey: "NT0003['message']" }),
        'Error NT0003',
        'Raw text',
      ],
      [
        'a key with surrounding blanks is trimmed',
        record({ errorCode: 'NT0003', errorMsg: 'Raw text', errorKey: ' NT0003\t' }),
        'Error NT0003',
        BUS_REQUEST_FAILED_EN,
      ],
      [
        'keys that name object built-ins find nothing',
        record({ errorCode: 'XX0001', errorMsg: 'Raw text', errorKey: '__proto__.constructor' }),
        'Error XX0001',
        'Raw text',
      ],
      [
        'a key without a text of its own: the English message, no placeholder shown',
        record({
          errorCode: 'OR0001',
          errorMsg: 'Failed to process order event: {detail}',
          errorAction: 'RETRY',
          errorKey: 'OR0001',
        }),
        'Error OR0001',
        'Failed to process order event (Retry)',
      ],
      [
        'no key: the English message with the placeholders its fields name filled',
        record({
          errorCode: 'BW0001',
          errorMsg: 'Failed to launch broker worker {worker}: {detail}',
          errorKey: null,
          errorFields: fields({ detail: 'gone' }),
        }),
        'Error BW0001',
        'Failed to launch broker worker: gone',
      ],
    ])('%s', (_name, error, title, content) => {
      expect(localizeApiError(error)).toEqual({ title, content })
    })
  })

  describe('in Chinese', () => {
    it.each<[string, ApiError, string, string]>([
      [
        'key found: filled, action in full-width parentheses without a blank',
        record({
          errorCode: 'NT0002',
          errorMsg: 'Failed to start embedded NATS server: {detail}',
          errorAction: 'CONTACT_SUPPORT',
          errorKey: 'NT0002.portUnavailable',
          errorFields: fields({ port: '14222' }),
        }),
        '错误 NT0002',
        '本地消息总线端口 14222 已被占用。请关闭其他 Ozmira Halvo 或 NATS 进程，或重启电脑后重试。（请联系技术支持）',
      ],
      [
        'a changed broker certificate',
        record({
          errorCode: 'VKM1205',
          errorMsg:
            'VKM server certificate pin mismatch for https://10.0.0.5:443. Expected pinned SHA-256 aa11, got bb22. The IP endpoint pin must refresh from /tls/certificate and pass SAN validation before reconnecting.',
          errorKey: 'VKM1205.certificateChanged',
          errorFields: fields({
            address: 'https://10.0.0.5:443',
            expected: 'aa11',
            actual: 'bb22',
            certificate_file: '/home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.cer',
            thumbprint_file: '/home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.sha256',
          }),
        }),
        'VKM 服务器证书已变更',
        'VKM 服务器 https://10.0.0.5:443 出示的证书与 Halvo 首次连接时信任的证书不同，Halvo 在发送任何内容之前就已停止，登录信息和订单都没有发出。如果管理员确认该服务器确已更换证书（新证书的 SHA-256 指纹为 bb22），请删除 /home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.cer 和 /home/t/.ozmira-halvo/vkm_tls/https___10_0_0_5_443.sha256，然后重新连接以信任新证书；否则请不要连接，该连接可能正被他人拦截。',
      ],
      [
        'a title of its own',
        record({ errorCode: 'FL0001', errorMsg: 'x', errorAction: 'RETRY', errorKey: 'FL0001' }),
        '文件保存失败',
        '文件未能保存，没有写入任何文件。（请重试）',
      ],
      [
        'no key: the English message is kept, the action localised',
        record({ errorCode: 'FL0001', errorMsg: 'Disk full while saving', errorAction: 'RETRY' }),
        '文件保存失败',
        'Disk full while saving（请重试）',
      ],
      [
        'CHECK_INPUTS is shown as the raw word',
        record({
          errorCode: 'NM0002',
          errorMsg: 'Failed to convert numeric value: x',
          errorAction: 'CHECK_INPUTS',
        }),
        '错误 NM0002',
        'Failed to convert numeric value: x（CHECK_INPUTS）',
      ],
      ['an unknown code', record({ errorCode: 'zz9999', errorMsg: 'm' }), '错误 ZZ9999', 'm'],
      ['an empty code', record({ errorCode: '', errorMsg: 'm' }), '错误 UNKNOWN', 'm'],
      [
        'linked texts: a CTP answer with its message',
        record({
          errorCode: 'CT0001',
          errorMsg: 'x',
          errorKey: 'CT0001.settlementUnavailable.ctp',
          errorFields: fields({ ctp_error_code: '42', ctp_error_message: '结算单未生成' }),
        }),
        'CTP 错误：[42]',
        'CTP 结算单不可用。 CTP：[42] 结算单未生成',
      ],
      [
        'CTP orders not yet reconciled: neither a new order nor a cancel goes',
        record({ errorCode: 'CT0001', errorMsg: 'x', errorKey: 'CT0001.reconciliationRequired' }),
        '错误 CT0001',
        '需先核对 CTP 订单，才能发送或撤销订单。',
      ],
    ])('%s', (_name, error, title, content) => {
      setLocale('zh')
      expect(localizeApiError(error)).toEqual({ title, content })
    })

    it('treats any language tag beginning with zh as Chinese', () => {
      for (const tag of ['zh-CN', 'ZH', 'zh-Hans-CN']) {
        setLocale(tag)
        expect(localizeApiError(record({ errorMsg: 'm', errorAction: 'RETRY' })).content).toBe(
          'm（请重试）',
        )
      }
      setLocale('en-US')
      expect(localizeApiError(record({ errorMsg: 'm', errorAction: 'RETRY' })).content).toBe(
        'm (Retry)',
      )
    })
  })

  // The worker names the request member it refused; the trader reads the ticket's own label.
  it.each<['en' | 'zh', string, string, string]>([
    [
      'en',
      'OR1002.twapSingleLotSliceInvalid',
      'total_time_seconds',
      'A TWAP order of one lot goes as one slice: make “Total Time (s)” equal to the slice time.',
    ],
    [
      'zh',
      'OR1002.twapSingleLotSliceInvalid',
      'total_time_seconds',
      '一手的 TWAP 订单只分一个切片：请使“总时长（秒）”等于切片时长。',
    ],
    [
      'en',
      'OR1002.twapParamsInvalid',
      'order_size_variation_percent',
      'The TWAP field “Size Variation (%)” is not valid.',
    ],
    ['en', 'OR1002.twapParamsInvalid', 'total_lots', 'The TWAP field “Quantity” is not valid.'],
    [
      'en',
      'OR1002.povParamsInvalid',
      'participation_rate',
      'The POV field “Participation (%)” is not valid.',
    ],
    ['zh', 'OR1002.povParamsInvalid', 'participation_rate', 'POV 参数“参与率（%）”无效。'],
    // A field the ticket has no label for keeps its name.
    ['en', 'OR1002.povParamsInvalid', 'unheard_of', 'The POV field “unheard_of” is not valid.'],
  ])(
    'a refused order parameter is named by its label (%s, %s: %s)',
    (locale, key, member, text) => {
      setLocale(locale)
      const shown = localizeApiError(
        record({
          errorCode: 'OR1002',
          errorMsg: `invalid parameter: ${member}`,
          errorKey: key,
          errorFields: fields({ field: member }),
        }),
      )
      expect(shown.content).toBe(text)
    },
  )

  // The CQG worker names a refused value by its variant.
  it.each<['en' | 'zh', string, string, string, string]>([
    [
      'en',
      'unsupportedOpenClose',
      'open_close',
      'OpenClose',
      'the open/close flag Open then Close',
    ],
    ['zh', 'unsupportedOpenClose', 'open_close', 'CloseOpen', '开平标志 先平后开'],
    ['en', 'unsupportedHedgeFlag', 'hedge_flag', 'All', 'the hedge flag All'],
    ['en', 'unsupportedOrderType', 'order_type', 'FloatLimit', 'the order type Float Limit'],
    ['zh', 'unsupportedOrderType', 'order_type', 'ParkedStopLimit', '订单类型 预埋止损限价'],
    // A value without a label keeps its name.
    ['en', 'unsupportedOrderType', 'order_type', 'Iceberg', 'the order type Iceberg'],
  ])('a refused order value reads as its label (%s, %s %s)', (locale, reason, key, value, part) => {
    setLocale(locale)
    const shown = localizeApiError(
      record({
        errorCode: 'OR2104',
        errorMsg: `CQG does not support '${value}' in outright order flow`,
        errorKey: `OR2104.${reason}`,
        errorFields: fields({ [key]: value }),
      }),
    )
    expect(shown.content).toContain(part)
  })

  describe('with malformed input', () => {
    it.each<[string, unknown, string, string]>([
      ['null', null, 'Error UNKNOWN', ''],
      ['a string', 'NT0002', 'Error UNKNOWN', ''],
      [
        'members of the wrong type',
        { errorCode: 42, errorMsg: ['x'], errorAction: 7, errorKey: 3, errorFields: 'port' },
        'Error UNKNOWN',
        '',
      ],
      [
        'malformed fields are skipped, good ones still fill the text',
        {
          errorCode: 'WN0001',
          errorMsg: 'x',
          errorAction: null,
          errorKey: 'WN0001',
          errorFields: [
            null,
            { key: 'window_id' },
            { key: 'window_id', value: 5 },
            { key: 'window_id', value: 'w7' },
          ],
        },
        'Error WN0001',
        'Window w7 was not found.',
      ],
    ])('%s', (_name, value, title, content) => {
      expect(localizeApiError(value as ApiError)).toEqual({ title, content })
    })
  })
})
