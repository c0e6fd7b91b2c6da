// Chinese texts for error records: the same nodes and placeholders as the English file, worded
// for traders rather than translated word for word.
//
// Message syntax reminder: "{", "}", "@" and "|" are special; write a literal one as {'@'}.
// A linked text ("@:path") ends at the first blank, so keep a blank after each link.

import type en from '../en/errors'

const ctpTitle = '@:errors.ctpResponse.title'

const errors: typeof en = {
  titleWithCode: '错误 {code}',
  requestFailed: '请求失败',

  fields: {
    total_lots: '@:orderEntry.quantity',
    start_time_utc: '@:orderEntry.twap.startTime',
    total_time_seconds: '@:orderEntry.twap.total_time_seconds',
    slice_time_seconds: '@:orderEntry.twap.slice_time_seconds',
    order_size_variation_percent: '@:orderEntry.twap.order_size_variation_percent',
    initial_offset: '@:orderEntry.twap.initial_offset',
    slice_time_variation_percent: '@:orderEntry.twap.slice_time_variation_percent',
    algo_type: '@:orderEntry.twap.algo_type',
    fak_retry_time: '@:orderEntry.twap.fak_retry_time',
    last_slice_retry_time: '@:orderEntry.twap.last_slice_retry_time',
    fak_offset: '@:orderEntry.twap.fak_offset',
    soft_reject_limit: '@:orderEntry.twap.soft_reject_limit',
    reject_wait_time_seconds: '@:orderEntry.twap.reject_wait_time_seconds',
    time_extension_percent: '@:orderEntry.twap.time_extension_percent',
    order_reference: '订单引用',
    participation_rate: '@:orderEntry.pov.participationPercent',
    check_interval_seconds: '@:orderEntry.pov.checkIntervalSeconds',
    primary_order_style: '@:orderEntry.pov.primaryOrderStyle',
    end_time_utc: '@:orderEntry.povEnd',
  },

  actions: {
    RETRY: '请重试',
    CHECK_EXPORT_LOCATION: '请先检查保存位置再重试',
    RELOGIN: '请重新登录',
    CONTACT_SUPPORT: '请联系技术支持',
    CHOOSE_LIGHT_OR_DARK: '请选择浅色或深色主题',
    RESET_TO_DEFAULT: '请恢复默认设置',
    UPDATE_NETWORK_SETTINGS: '请更新所选适配器的服务器地址',
  },

  ctpResponse: {
    title: 'CTP 错误：[{ctp_error_code}]',
    message: 'CTP：[{ctp_error_code}] {ctp_error_message}',
    codeOnly: 'CTP：[{ctp_error_code}] 未提供错误信息。',
  },

  ctpDisconnect: {
    message: 'CTP 断开原因：{ctp_disconnect_reason}（{ctp_disconnect_hex}）。',
  },

  codes: {
    AU0109: {
      message: '适配器登录应答中缺少会话令牌。',
      sessionUnavailable: {
        message: '适配器会话已失效，请重新登录该适配器。',
      },
    },

    MD3004: {
      message: '行情源未知或格式有误：{detail}',
    },

    UPDATER_RELEASE_FETCH_FAILED: {
      title: '版本操作失败',
      message: '无法完成版本操作，请重试。',
    },

    FL0001: {
      title: '文件保存失败',
      message: '文件未能保存，没有写入任何文件。',
    },

    FL0002: {
      title: '保存结果未确认',
      message: '无法确认保存是否完成，文件可能已经保存。',
    },

    OI0001: {
      fileTooLarge: {
        title: '订单导入',
        message: '导入文件过大，请选择不超过 {max} 的文件。',
      },
      unsupportedFile: {
        title: '订单导入',
        message: '不支持导入此类型的文件。',
      },
      invalidFile: {
        title: '订单导入',
        message: '无法将该文件读取为订单列表，请检查文件格式后重试。',
      },
      invalidRows: {
        title: '订单导入',
        message: '有 {count} 行无法读取，请修正后重新导入。',
      },
      missingColumns: {
        title: '订单导入',
        message: '文件缺少必需的列：{field}。',
      },
      unavailableInstrument: {
        title: '订单导入',
        message: '以下合约当前不可交易：{contracts}。',
      },
      unavailableAccount: {
        title: '订单导入',
        message: '以下账户不可用：{accounts}。',
      },
      unavailableStrategy: {
        title: '订单导入',
        message: '以下策略不可用：{strategies}。',
      },
      strategyImportVkmOnly: {
        title: '订单导入',
        message: '策略单仅支持通过 VKM 连接导入。',
      },
      noRemainingQuantity: {
        title: '订单导入',
        message: '以下订单已无剩余数量可发送：{orders}。',
      },
      batchTooLarge: {
        title: '订单导入',
        message: '文件包含 {count} 笔订单，单次最多只能导入 {max} 笔。',
      },
      missingParentConfig: {
        title: '订单导入',
        message: '缺少母单设置，请补全后重新导入。',
      },
      sendFailed: {
        title: '订单导入',
        message: '有 {count} 笔导入订单发送失败。重新发送前请先核对订单审计记录。',
      },
    },

    US0001: {
      message: '未找到用户 {user_id}。',
      usernameRequired: {
        message: '用户名为必填项。',
      },
      usernameInvalid: {
        message: '请输入有效的本地配置名称。',
      },
    },

    US0002: {
      message: '登录失败，请检查用户名和密码。',
      passwordRequired: {
        message: '密码为必填项。',
      },
      sessionActive: {
        message: 'Halvo 正在打开或已有活动会话。',
      },
    },

    US0004: {
      message: '用户服务返回的应答无效：{detail}',
      authTokenPayloadMissing: {
        message: '登录应答中缺少认证令牌。',
      },
      loginTokenPayloadMissing: {
        message: '登录应答中缺少会话令牌。',
      },
      loginResultMissing: {
        message: '登录应答中缺少结果。',
      },
      refreshResultMissing: {
        message: '会话刷新应答中缺少结果。',
      },
    },

    WN0001: {
      message: '未找到窗口 {window_id}。',
      workspaceProtected: {
        message: '该工作区受保护，不能修改或删除。',
      },
      workspaceActionTimedOut: {
        message:
          '此工作区操作耗时过长，可能仍会完成。您可以关闭此对话框。请先重启 Halvo，再进行其他工作区更改。',
      },
      workspaceLoadTimedOut: {
        message: '加载工作区耗时过长，请重试。',
      },
      workspaceFlushFailed: {
        message: '无法保存此窗口的布局，因此未做任何更改。请重试。',
      },
      panelTransferStaleWrite: {
        message: '此页面已移到其他窗口或属于之前的会话，请重新打开工作区后再试。',
      },
      panelTransferStateUnavailable: {
        message: '已移动面板的状态已不可用，请重新打开该面板。',
      },
      layoutUpdateTooLarge: {
        message: '布局过大，无法保存。请减少页面或布局数量后重试。',
      },
      layoutSaveExpired: {
        message: '此次布局保存已被更新的保存取代，请重新保存当前布局。',
      },
    },

    WN0002: {
      message: '无法创建窗口 {window_id}：{detail}',
    },

    WN0003: {
      message: 'WebView 窗口操作失败：{detail}',
    },

    PV0004: {
      message: '无法读取已保存的配置文件：{detail}',
    },

    PV0005: {
      message: '已保存的配置文件缺失或无法读取：{detail}',
    },

    PC0001: {
      ambiguousSource: {
        title: '合约目录',
        message: '该合约匹配到多个行情源，请明确指定行情源。',
      },
      adapterMismatch: {
        title: '合约目录',
        message: '该合约映射属于其他适配器。',
      },
      unmappedAdapter: {
        title: '合约目录',
        message: '该合约在所选适配器下没有映射。',
      },
      invalidRequest: {
        title: '合约目录',
        message: '品种映射请求无效，请刷新目录后重试。',
      },
      invalidId: {
        title: '合约目录',
        message: '合约编号无效，须包含交易所、品种和期限。',
      },
      invalidMapping: {
        title: '合约目录',
        message: '适配器映射中有无效或为空的来源字段。',
      },
      duplicateId: {
        title: '合约目录',
        message: '已存在相同编号的 Halvo 品种。',
      },
      duplicateAdapter: {
        title: '合约目录',
        message: '每个 Halvo 品种在每种适配器类型下只能映射一个来源品种。',
      },
      sourceConflict: {
        title: '合约目录',
        message: '该适配器品种已映射到另一个 Halvo 品种，请先移除该映射。',
      },
      unknownSource: {
        title: '合约目录',
        message: '尚未发现该适配器品种。请展开其原生合约分支，刷新目录后重试。',
      },
      staleEdit: {
        title: '合约目录',
        message: '已保存的映射或全局格式在加载后已被修改。请刷新并核对已保存的设置后再编辑。',
      },
      busy: {
        title: '合约目录',
        message: 'Halvo 合约目录正忙，请重试。',
      },
      unavailable: {
        title: '合约目录',
        message: 'Halvo 合约目录不可用，请重试。',
      },
      outcomeUnknown: {
        title: '合约目录',
        message: '目录请求未返回结果，修改可能已保存。提交其他修改前请先刷新目录。',
      },
      storageFailure: {
        title: '合约目录',
        message: 'Halvo 合约目录无法读取或保存。提交其他修改前请先刷新目录。',
      },
      providerUnavailable: {
        title: '合约目录',
        message: '该合约的行情提供方不可用。',
      },
      invalidProductId: {
        title: '合约目录',
        message: '请使用 EXCHANGE\\PRODUCT 格式，不含空格或合约到期月份。',
      },
      invalidDisplayFormat: {
        title: '合约目录',
        message: '期货请选择 YYMM/MMYY，远期请选择 DDMMYY/YYMMDD。',
      },
      productMappingRequired: {
        title: '合约目录',
        message: '合约映射为只读，请改用品种映射。',
      },
      batchLimit: {
        title: '合约目录',
        message: '每批请保存 1 至 2,000 项品种修改。',
      },
    },

    IN0001: {
      settingsCommitAdmissionTimedOut: {
        title: '设置更新',
        message: '设置当前繁忙，请重试。',
      },
      settingsCommitCoordinatorUnavailable: {
        title: '设置更新',
        message: '当前无法更新设置，请重试。',
      },
      settingsCommitReplyTimedOut: {
        title: '设置更新',
        message: '设置更新已超时，请重试。',
      },
      settingsCommitCoordinatorStopped: {
        title: '设置更新',
        message: '设置更新未完成，请重试。',
      },
      runtimeAdapterUnavailable: {
        message: '该连接的适配器未运行，请先连接后重试。',
      },
    },

    UPDATER_INSTALL_FAILED: {
      message: '更新安装失败，Ozmira Halvo 将继续使用当前版本。',
    },

    AU0110: {
      message: '适配器拒绝了登录请求。',
      logonFailed: {
        message: '经纪商拒绝登录，请检查用户名和密码。',
      },
      logonWebsocketClosed: {
        message: '登录过程中连接已关闭，请重试。',
      },
      logonResultMissing: {
        message: '经纪商未返回登录结果。',
      },
      accountsRequestFailed: {
        message: '登录后无法加载交易账户。',
      },
      accountsWebsocketClosed: {
        message: '加载交易账户时连接已关闭。',
      },
      accountsRequestTimedOut: {
        message: '加载交易账户超时。',
      },
      invalidLoginPayload: {
        message: '登录请求无效。',
      },
      missingMetadata: {
        message: '登录请求缺少连接信息。',
      },
      reauthCacheMissing: {
        message: '无法沿用已保存的登录信息，请重新登录该适配器。',
      },
    },

    AU0111: {
      message: '环境 {env} 未配置交易服务器地址。',
      missingTradeEndpoint: {
        message: '该连接未配置交易服务器地址。',
      },
    },

    LO0001: {
      message: '正在退出登录。',
      inProgress: {
        message: '正在退出登录。',
      },
    },

    LO0002: {
      message: '退出登录未能完成，Halvo 即将关闭。',
    },

    KQ0003: {
      message: '该经纪商连接未激活，请先连接后重试。',
    },

    KQ0014: {
      message: '无法使用该经纪商账户凭据。',
      credentialsRequiredForConnect: {
        message: '连接前请输入经纪商用户名和密码。',
      },
    },

    KQ0015: {
      message: '无法访问系统凭据存储，请确认其已解锁后重试。',
      storeUnavailable: {
        message:
          '没有可保存经纪商密码的密钥环在运行（会话总线上没有 Secret Service）。请启动密钥环，例如桌面自带的 GNOME Keyring 或 KWallet，然后重新保存。',
      },
    },

    KQ0016: {
      hostPortRequiredForConnect: {
        message: '连接前请输入经纪商服务器的主机和端口。',
      },
      hostPortRequired: {
        message: '请输入经纪商服务器的主机和端口。',
      },
      configuredEndpointRequired: {
        message: '该连接未配置服务器地址，请更新适配器设置。',
      },
      configuredEndpointMismatch: {
        message: '该服务器地址与适配器配置的地址不一致。',
      },
    },

    ST0001: {
      message: '无法加载策略合约：{detail}',
    },

    ST0002: {
      message: '无法创建策略合约：{detail}',
      invalidMinActiveVolume: {
        message: '最小活跃量须为 1 至 {max} 之间的整数。',
      },
    },

    ST0003: {
      message: '无法更新策略合约：{detail}',
      invalidMinActiveVolume: {
        message: '最小活跃量须为 1 至 {max} 之间的整数。',
      },
    },

    ST0004: {
      message: '无法删除策略合约：{detail}',
    },

    ST0005: {
      message: '管理策略合约需要先配置 VKM 适配器。',
    },

    ST0006: {
      message: '策略合约已在其他窗口中被修改，请刷新后重试。',
    },

    ST0007: {
      message: '策略合约的修改可能已经完成，重试前请先刷新列表。',
    },

    ST0008: {
      message: '另一项策略合约修改正在进行，请等待完成后重试。',
    },

    ST0009: {
      message: '策略合约正在刷新，请等待完成后重试。',
    },

    MD0001: {
      tradeEndpointMissing: {
        message: '无法加载基础数据：该连接未配置交易服务器地址。',
      },
    },

    MD0002: {
      message: '品种列表应答为空：{detail}',
      productListDecodeFailed: {
        message: '无法解析品种列表。',
      },
      contractListDecodeFailed: {
        message: '无法解析合约列表。',
      },
    },

    MD0003: {
      message: '基础数据请求无效：{detail}',
      invalidProductListPayload: {
        message: '品种列表请求无效。',
      },
      invalidContractListPayload: {
        message: '合约列表请求无效。',
      },
    },

    MD0005: {
      message: '枚举映射应答为空：{detail}',
    },

    MD0007: {
      message: '无法读取元数据回复：{detail}',
    },

    MD0006: {
      message: '无法解析枚举映射：{detail}',
      invalidEnumMappingsPayload: {
        message: '枚举映射请求无效。',
      },
    },

    MD2003: {
      sourceCoordinatorUnavailable: {
        message: '行情订阅暂时不可用，请稍后重试。',
      },
      sourceReconcileTimeout: {
        message: '行情订阅确认超时，请重试。',
      },
      sourceGenerationExhausted: {
        message: '该窗口的行情订阅已无法更新，请重新打开窗口。',
      },
      sourceWindowClosed: {
        message: '行情订阅完成前窗口已关闭。',
      },
      sourceOperationSuperseded: {
        message: '该行情订阅变更已被更新的变更取代。',
      },
    },

    MD2004: {
      staleWorkerAcknowledgement: {
        message: '应答行情订阅的交易进程已重启，请重试。',
      },
    },

    MD2005: {
      liveCqgConnectionRequired: {
        message: '该行情需要已连接的 CQG 连接。',
      },
    },

    MD2101: {
      invalidPayload: {
        message: 'CQG 行情请求无效。',
      },
      missingService: {
        message: 'CQG 行情请求未指定数据服务。',
      },
    },

    MD2102: {
      sessionNotConnected: {
        message: 'CQG 会话未连接，无法请求行情。',
      },
    },

    MD2103: {
      requestDropped: {
        message: 'CQG 行情请求在发送前被丢弃，请重试。',
      },
    },

    MD2104: {
      noCandidates: {
        message: '无法在 CQG 上解析该代码。',
      },
      expiredContract: {
        message: 'CQG 将该代码解析为已到期合约。',
      },
      requestFailed: {
        message: 'CQG 无法解析代码 {symbol}。',
      },
    },

    MD2105: {
      batchTimedOut: {
        message: 'CQG 解析代码超时，请重试。',
      },
      missingRoundResult: {
        message: 'CQG 未返回所有代码的解析结果，请重试。',
      },
      websocketClosed: {
        message: '解析代码期间 CQG 连接已关闭。',
      },
    },

    MD2110: {
      invalidPayload: {
        message: 'CQG 品种列表请求无效。',
      },
      invalidRootQuery: {
        message: 'CQG 品种查询无效。',
      },
    },

    MD2111: {
      sessionNotConnected: {
        message: 'CQG 会话未连接，无法加载品种列表。',
      },
    },

    MD2112: {
      requestDropped: {
        message: 'CQG 品种列表请求在发送前被丢弃，请重试。',
      },
    },

    MD2113: {
      categoryListRequestFailed: {
        message: '无法加载 CQG 品种分类。',
      },
      productListRequestFailed: {
        message: '无法加载 CQG 品种列表。',
      },
      requestTimedOut: {
        message: '加载 CQG 品种列表超时，请重试。',
      },
      websocketClosed: {
        message: '加载品种列表期间 CQG 连接已关闭。',
      },
    },

    MD2114: {
      invalidCanonicalProductCode: {
        message: '该品种代码不适用于 CQG。',
      },
      invalidPayload: {
        message: 'CQG 合约列表请求无效。',
      },
      requestFailed: {
        message: '无法加载 CQG 合约列表。',
      },
    },

    MD2115: {
      sessionNotConnected: {
        message: 'CQG 会话未连接，无法加载合约列表。',
      },
    },

    MD2116: {
      requestDropped: {
        message: 'CQG 合约列表请求在发送前被丢弃，请重试。',
      },
    },

    MD2120: {
      invalidPayload: {
        message: 'CQG 深度行情请求无效。',
      },
      missingService: {
        message: 'CQG 深度行情请求未指定数据服务。',
      },
    },

    MD2121: {
      sessionNotConnected: {
        message: 'CQG 会话未连接，无法请求深度行情。',
      },
    },

    MD2122: {
      requestDropped: {
        message: 'CQG 深度行情请求在发送前被丢弃，请重试。',
      },
    },

    OR0001: {
      outcomeUnknown: {
        message: '订单操作结果未知，请勿重复提交。请先刷新所选连接并核对该订单，再进行后续操作。',
      },
      identityIncomplete: {
        message: '订单回报缺少订单标识，未被处理，请刷新订单。',
      },
      operationInvalid: {
        message: '订单请求无效，请检查订单后重试。',
      },
      operationJournalUnavailable: {
        message: '订单日志不可用，重新发送前请先核对订单。',
      },
      operationBacklogFull: {
        message: '待处理的订单操作过多，请先核对订单，稍后再试。',
      },
      operationUnavailable: {
        message: '该连接的下单服务不可用，重新发送前请先核对订单。',
      },
      operationRejected: {
        message: '经纪商拒绝了该订单操作。',
      },
      amendmentInvalid: {
        message: '改单无效，请检查数量和价格后重试。',
      },
      amendmentUnresolved: {
        message: '待改订单的状态不明确，请先刷新订单再操作。',
      },
      amendmentUnsupported: {
        message: '该订单不支持改单。',
      },
      amendmentBusy: {
        message: '该订单的另一项改单正在进行，请等待完成。',
      },
      amendmentBelowFills: {
        message: '新数量低于已成交数量。',
      },
      amendmentWithdrawn: {
        message: '改单已撤回。',
      },
      amendmentStopped: {
        message: '改单未完成即已停止，请先核对订单再操作。',
      },
    },

    OR1002: {
      twapParamsRequired: {
        message: '请填写 TWAP 参数。',
      },
      twapParamsInvalid: {
        message: 'TWAP 参数“{field}”无效。',
      },
      twapSingleLotSliceInvalid: {
        message: '一手的 TWAP 订单只分一个切片：请使“{field}”等于切片时长。',
      },
      twapEnumMappingFailed: {
        message: '经纪商不支持该 TWAP 订单设置。',
      },
      povParamsRequired: {
        message: '请填写 POV 参数。',
      },
      povParamsInvalid: {
        message: 'POV 参数“{field}”无效。',
      },
      povEnumMappingFailed: {
        message: '经纪商不支持该 POV 订单设置。',
      },
    },

    OR1003: {
      vkmDeliveryFailed: {
        message: '订单未能送达 VKM，重新发送前请先刷新订单。',
      },
    },

    OR1103: {
      vkmDeliveryFailed: {
        message: '策略单未能送达 VKM，重新发送前请先刷新订单。',
      },
    },

    OR2101: {
      invalidPayload: {
        message: 'CQG 订单请求无效。',
      },
    },

    OR2102: {
      sessionNotConnected: {
        message: 'CQG 会话未连接，订单未发送。',
      },
    },

    OR2103: {
      requestDropped: {
        message: 'CQG 订单请求在发送前被丢弃，重新发送前请先核对订单。',
      },
    },

    OR2104: {
      contractNotResolved: {
        message: 'CQG 合约 {symbol} 尚不能下单，请先打开其行情后重试。',
      },
      lotsMustBePositive: {
        message: '请输入至少一手的数量。',
      },
      orderAccountMismatch: {
        message: '订单 {client_order_id} 不属于交易账户 {trader_account}。',
      },
      orderRouteUnavailable: {
        message: '订单 {client_order_id} 的路由尚未确定，请稍候重试。',
      },
      priceOffTick: {
        message:
          '价格 {price} 不是最小变动价位 {tick_size} 的整数倍，请输入符合最小变动价位的价格。',
      },
      priceOutOfRange: {
        message: '价格 {price} 无法发送到该 CQG 合约，请检查价格。',
      },
      traderAccountUnavailable: {
        message: '交易账户 {trader_account} 在该 CQG 连接上不可用。',
      },
      unsupportedHedgeFlag: {
        message: 'CQG 不支持投机套保标志 {hedge_flag}。',
      },
      unsupportedOpenClose: {
        message: 'CQG 不支持开平标志 {open_close}。',
      },
      unsupportedOrderType: {
        message: 'CQG 不支持订单类型 {order_type}。',
      },
    },

    KQ0010: {
      missingAppContext: {
        message: '经纪商连接尚未就绪，请稍后重试。',
      },
    },

    BW0001: {
      tessaroStartupFailed: {
        message: '交易进程 {worker} 启动失败。',
      },
      tessaroRuntimeMissing: {
        message: '交易进程 {worker} 缺少必需的系统运行库，无法启动，请重新安装 Ozmira Halvo。',
      },
      tessaroRuntimeNotConfigured: {
        message: '该连接的交易进程未配置。',
      },
    },

    CT0001: {
      orderUnresolved: {
        message: 'CTP 订单结果未知，请勿重复提交，请先核对订单。',
      },
      orderRejected: {
        message: 'CTP 拒绝了该订单。',
      },
      cancelRejected: {
        message: 'CTP 拒绝了撤单请求。',
      },
      duplicateOrder: {
        message: 'CTP 提示重复报单。',
      },
      cancelUnavailable: {
        message: '该订单当前无法撤销。',
      },
      tradingRightUnavailable: {
        message: '该账户没有此合约的交易权限。',
      },
      closeOnly: {
        message: '该合约当前只能平仓。',
      },
      closePositionUnavailable: {
        message: '可平仓位不足。',
      },
      insufficientFunds: {
        message: '账户可用资金不足。',
      },
      invalidOrder: {
        message: 'CTP 订单无效，请检查订单内容后重试。',
        priceOffTick: {
          message: '@:errors.codes.OR2104.priceOffTick.message',
        },
        priceNotPositive: {
          message: '价格 {price} 不大于零，请输入不低于一个最小变动价位 {tick_size} 的价格。',
        },
      },
      unsupportedOrder: {
        message: 'CTP 仅支持当日有效或撤销前有效的市价单和限价单。',
      },
      tradingUnavailable: {
        message: 'CTP 当前无法交易。',
      },
      staleSession: {
        message: 'CTP 连接在建立过程中发生变化，请重新连接。',
      },
      queryFailed: {
        message: 'CTP 查询失败。',
        ctp: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.queryFailed.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.queryFailed.message @:errors.ctpResponse.codeOnly',
        },
      },
      queryTimeout: {
        message: 'CTP 查询超时，请重试。',
      },
      invalidConfiguration: {
        message: 'CTP 连接设置无效，请检查经纪商配置。',
      },
      consentRequired: {
        message: '连接前请先同意 CTP 终端信息采集说明。',
      },
      credentialsRequired: {
        message: '请输入 CTP 用户名、密码和认证码。',
      },
      smsUnsupported: {
        message: '不支持 CTP 短信验证码登录。',
        ctp: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.smsUnsupported.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.smsUnsupported.message @:errors.ctpResponse.codeOnly',
        },
      },
      authenticationFailed: {
        message: 'CTP 客户端认证失败。',
        ctp: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.authenticationFailed.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.authenticationFailed.message @:errors.ctpResponse.codeOnly',
        },
      },
      marketDataLoginFailed: {
        message: 'CTP 行情登录失败。',
        ctp: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.marketDataLoginFailed.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.marketDataLoginFailed.message @:errors.ctpResponse.codeOnly',
        },
      },
      tradingLoginFailed: {
        message: 'CTP 交易登录失败。',
        ctp: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.tradingLoginFailed.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.tradingLoginFailed.message @:errors.ctpResponse.codeOnly',
        },
      },
      connectionLost: {
        message: 'CTP 连接已断开。',
        ctpReason: {
          message: '@:errors.codes.CT0001.connectionLost.message @:errors.ctpDisconnect.message',
        },
      },
      capabilityUnavailable: {
        message: '该合约在 CTP 连接上不可用。',
      },
      alreadyConnected: {
        message: 'CTP 已连接。',
      },
      requestDisconnected: {
        message: 'CTP 连接已断开，请求未能发送。',
      },
      requestInFlightLimit: {
        message: '等待应答的 CTP 请求过多，请稍后重试。',
      },
      requestRateLimit: {
        message: 'CTP 请求过于频繁，请稍后重试。',
      },
      loginTimeout: {
        message: 'CTP 登录超时。',
      },
      tradingConnectTimeout: {
        message: '连接 CTP 交易前置超时。',
      },
      authenticationTimeout: {
        message: 'CTP 客户端认证超时。',
      },
      tradingLoginTimeout: {
        message: 'CTP 交易登录超时。',
      },
      marketDataConnectTimeout: {
        message: '连接 CTP 行情前置超时。',
      },
      marketDataLoginTimeout: {
        message: 'CTP 行情登录超时。',
      },
      nativeUnavailable: {
        message: 'CTP 接口库不可用。{detail}',
      },
      workerNotReady: {
        message: 'CTP 交易进程尚未就绪，请稍后重试。',
      },
      nativeIncompatible: {
        message: '已安装的 CTP 接口库与当前版本的 Ozmira Halvo 不兼容。{detail}',
      },
      nativeFailure: {
        message: 'CTP 接口库内部出错。',
      },
      callbackOverflow: {
        message: 'CTP 推送的事件过多，无法及时处理，需要重新核对该连接。',
      },
      nativeTimeout: {
        message: 'CTP 接口库未能及时响应。',
      },
      brokerProfileUnavailable: {
        message: '该连接未选择 CTP 经纪商配置，请检查经纪商设置。',
      },
      subscriptionFailed: {
        message: 'CTP 行情订阅失败。',
        ctp: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.subscriptionFailed.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message: '@:errors.codes.CT0001.subscriptionFailed.message @:errors.ctpResponse.codeOnly',
        },
      },
      accountAuthority: {
        message: '无法确认本次登录对应的 CTP 资金账户。',
      },
      positionInstrumentUnavailable: {
        message: 'CTP 持仓中有合约不在合约列表内。',
      },
      settlementUnavailable: {
        message: 'CTP 结算单不可用。',
        ctp: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.settlementUnavailable.message @:errors.ctpResponse.message',
        },
        ctpCodeOnly: {
          title: ctpTitle,
          message:
            '@:errors.codes.CT0001.settlementUnavailable.message @:errors.ctpResponse.codeOnly',
        },
      },
      tradingDayChanged: {
        message: 'CTP 交易日已切换，请重新连接后继续。',
      },
      reconciliationRequired: {
        message: '需先核对 CTP 订单，才能发送或撤销订单。',
      },
    },

    NT0002: {
      portUnavailable: {
        message:
          '本地消息总线端口 {port} 已被占用。请关闭其他 Ozmira Halvo 或 NATS 进程，或重启电脑后重试。',
      },
      startupFailed: {
        message: '本地消息总线启动失败：{detail}',
      },
    },

    NT0003: {
      message: '本地消息总线请求失败。请重试；如问题持续，请重启 Ozmira Halvo。',
      startupTimeout: {
        message: '端口 {port} 上的本地消息总线未能及时就绪，请重启 Ozmira Halvo。',
      },
    },

    VKM0001: {
      message: 'VKM 服务器返回错误。{detail}',
      userLoginFailed: {
        message: 'VKM 登录失败，请检查用户名和密码。',
      },
    },

    VKM0002: {
      message: 'VKM 连接返回错误。{detail}',
    },

    VKM1205: {
      certificateChanged: {
        title: 'VKM 服务器证书已变更',
        message:
          'VKM 服务器 {address} 出示的证书与 Halvo 首次连接时信任的证书不同，Halvo 在发送任何内容之前就已停止，登录信息和订单都没有发出。如果管理员确认该服务器确已更换证书（新证书的 SHA-256 指纹为 {actual}），请删除 {certificate_file} 和 {thumbprint_file}，然后重新连接以信任新证书；否则请不要连接，该连接可能正被他人拦截。',
      },
    },

    VKM: {
      decodePayloadFailed: {
        message: 'VKM 应答数据解析失败：{dto} 的 {field} 字段。',
      },
    },

    DV0001: {
      message: '未找到设备信息采集库。',
    },
    DV0002: {
      message: '无法加载设备信息采集库。',
    },
    DV0003: {
      message: '设备信息采集库返回的数据长度无效。',
    },
    DV0004: {
      message: '设备信息采集库缺少所需的函数。',
    },
    DV0005: {
      message: 'VKM 请求了不支持的设备信息类型。',
    },
    DV0006: {
      message: 'VKM 设备信息请求未说明所需的数据类型。',
    },
    DV0007: {
      message: 'VKM 设备信息请求缺少请求编号。',
    },
    DV0008: {
      message: '不支持恒生 UFX 设备信息采集。',
    },

    SOCKET0005: {
      message: 'VKM 服务器已关闭会话，请重新登录。',
    },

    SOCKET0009: {
      message: 'VKM 会话已过期，正在重新连接。',
    },

    AM0001: {
      minimumProductLoader: {
        title: '适配器管理',
        message: '至少需要一个适配器在登录时加载品种。',
      },
      runtimeCleanupFailed: {
        title: '适配器管理',
        message: '运行中的适配器未能正常停止，请重启 Halvo 后再修改。',
      },
      runtimeUnavailable: {
        title: '适配器管理',
        message: '适配器运行环境暂不可用，请稍后重试。',
      },
      invalidConfiguration: {
        title: '适配器管理',
        message: '适配器设置无效或已达适配器数量上限，请检查后重新保存。',
      },
      staleEdit: {
        title: '适配器管理',
        message: '适配器列表已变更，请刷新后重新打开编辑器。',
      },
      duplicateIdentity: {
        title: '适配器管理',
        message: '已存在同名或同一连接的适配器。',
      },
      credentialsRequired: {
        title: '适配器管理',
        message: '请输入适配器的用户名和密码。',
      },
      storageFailure: {
        title: '适配器管理',
        message: '无法读取或保存适配器设置文件。',
      },
      busy: {
        title: '适配器管理',
        message: '适配器管理繁忙，请刷新后重试。',
      },
      outcomeUnknown: {
        title: '适配器管理',
        message: '保存结果未知，重试前请先刷新适配器列表。',
      },
      unauthenticated: {
        title: '适配器管理',
        message: '请重新登录后再管理适配器。',
      },
    },

    MN0001: {
      title: '监控',
      message: '监控规则无效或已达规则数量上限。',
    },

    MN0002: {
      title: '监控',
      message: '监控规则已变更或会话已结束，请刷新后重试。',
    },

    MN0003: {
      title: '监控',
      message:
        '监控存储不可用。最近确认的规则仍然有效。请重启 Halvo 并检查监控规则文件后再编辑。中断的保存可能仍留在磁盘上，重启后请核对规则。',
      rulesFileUnreadable: {
        title: '监控',
        message:
          '监控存储不可用。最近确认的规则仍然有效。请重启 Halvo 并检查监控规则文件后再编辑。中断的保存可能仍留在磁盘上，重启后请核对规则。监控规则文件：{file}',
      },
    },

    MN0004: {
      title: '监控',
      message: '监控正忙或修改结果未确认，请刷新后重试。',
    },

    ST0010: {
      message:
        '策略已删除，但其监控规则仍在清理中。删除剩余规则前请先查看监控；请勿再次删除该策略。',
    },

    MN0005: {
      title: '监控',
      message: '提醒历史保留天数须在 1 至 365 天之间。',
    },

    AS0001: {
      message: '账户结算请求失败。',
      unavailable: {
        message: '此连接不提供结算单。',
      },
      staleSession: {
        message: '此结算会话已过期，请重新连接所选连接。',
      },
      reconciliationRequired: {
        message: '权威的账户与结算状态已丢失，请重新连接后再试。',
      },
    },

    UPDATER_GENERATION_BLOCKED:
      'Halvo 0.3.00 及后续版本无法安装低于 0.3.00 的版本。当前安装版本和设置未更改。',
  },
}

export default errors
