// English texts for error records. A record's key "CODE.reason" names the node
// errors.codes.CODE.reason; a record without a key is looked up by its code. Placeholders in
// braces are filled from the record's fields of the same name, and "@:path" includes another
// text. The Chinese file must have the same nodes and the same placeholders in every text.
//
// Message syntax reminder: "{", "}", "@" and "|" are special; write a literal one as {'@'}.

const ctpTitle = '@:errors.ctpResponse.title'

export default {
  titleWithCode: 'Error {code}',
  // A refusal that came as a plain text (the command frame's own, such as an unknown command):
  // the text is shown under this title.
  requestFailed: 'Request failed',

  // The members of an order's request that a refusal names in its field "field", shown as the
  // order entry labels them.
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
    order_reference: 'Order Reference',
    participation_rate: '@:orderEntry.pov.participationPercent',
    check_interval_seconds: '@:orderEntry.pov.checkIntervalSeconds',
    primary_order_style: '@:orderEntry.pov.primaryOrderStyle',
    end_time_utc: '@:orderEntry.povEnd',
  },

  actions: {
    RETRY: 'Retry',
    CHECK_EXPORT_LOCATION: 'Check the save location before trying again',
    RELOGIN: 'Log in again',
    CONTACT_SUPPORT: 'Contact support',
    CHOOSE_LIGHT_OR_DARK: 'Choose light or dark theme',
    RESET_TO_DEFAULT: 'Reset to default',
    UPDATE_NETWORK_SETTINGS: 'Update the selected adapter endpoints',
  },

  ctpResponse: {
    title: 'Error CTP: [{ctp_error_code}]',
    message: 'CTP: [{ctp_error_code}] {ctp_error_message}',
    codeOnly: 'CTP: [{ctp_error_code}] No error message was provided.',
  },

  ctpDisconnect: {
    message: 'CTP disconnect reason: {ctp_disconnect_reason} ({ctp_disconnect_hex}).',
  },

  codes: {
    AU0109: {
      message: 'The adapter login response did not include a session token.',
      sessionUnavailable: {
        message: 'The adapter session is no longer available. Log in to the adapter again.',
      },
    },

    MD3004: {
      message: 'The market data source is unknown or malformed: {detail}',
    },

    UPDATER_RELEASE_FETCH_FAILED: {
      title: 'Release operation failed',
      message: 'The release operation could not be completed. Please try again.',
    },

    FL0001: {
      title: 'File save failed',
      message: 'The file could not be saved. No file was saved.',
    },

    FL0002: {
      title: 'Save not confirmed',
      message: 'Saving could not be confirmed. The file may still have been saved.',
    },

    // Raised by the order import itself, which supplies the fields named here.
    OI0001: {
      fileTooLarge: {
        title: 'Order import',
        message: 'The import file is too large. Choose a file of at most {max}.',
      },
      unsupportedFile: {
        title: 'Order import',
        message: 'This file type cannot be imported.',
      },
      invalidFile: {
        title: 'Order import',
        message: 'The file could not be read as an order list. Check its format and try again.',
      },
      invalidRows: {
        title: 'Order import',
        message:
          '1 row could not be read. Correct it and import the file again. | {count} rows could not be read. Correct them and import the file again.',
      },
      missingColumns: {
        title: 'Order import',
        message: 'The file lacks required columns: {field}.',
      },
      unavailableInstrument: {
        title: 'Order import',
        message: 'These contracts are not available for trading: {contracts}.',
      },
      unavailableAccount: {
        title: 'Order import',
        message: 'These accounts are not available: {accounts}.',
      },
      unavailableStrategy: {
        title: 'Order import',
        message: 'These strategies are not available: {strategies}.',
      },
      strategyImportVkmOnly: {
        title: 'Order import',
        message: 'Strategy orders can only be imported for a VKM connection.',
      },
      noRemainingQuantity: {
        title: 'Order import',
        message: 'These orders have no remaining quantity to send: {orders}.',
      },
      batchTooLarge: {
        title: 'Order import',
        message: 'The file holds {count} orders; at most {max} can be imported at once.',
      },
      missingParentConfig: {
        title: 'Order import',
        message: 'The parent order settings are missing. Complete them and import again.',
      },
      sendFailed: {
        title: 'Order import',
        message:
          '{count} imported orders could not be sent. Check the order audit before resending.',
      },
    },

    US0001: {
      message: 'User {user_id} was not found.',
      usernameRequired: {
        message: 'Username is required.',
      },
      usernameInvalid: {
        message: 'Enter a valid local profile name.',
      },
    },

    US0002: {
      message: 'Sign-in failed. Check the user name and password.',
      passwordRequired: {
        message: 'Password is required.',
      },
      sessionActive: {
        message: 'Halvo is already opening or has an active session.',
      },
    },

    US0004: {
      message: 'The user service returned an invalid response: {detail}',
      authTokenPayloadMissing: {
        message: 'The sign-in response did not include an authentication token.',
      },
      loginTokenPayloadMissing: {
        message: 'The login response did not include a session token.',
      },
      loginResultMissing: {
        message: 'The login response did not include a result.',
      },
      refreshResultMissing: {
        message: 'The session refresh response did not include a result.',
      },
    },

    WN0001: {
      message: 'Window {window_id} was not found.',
      workspaceProtected: {
        message: 'This workspace is protected and cannot be changed or deleted.',
      },
      workspaceActionTimedOut: {
        message:
          'This workspace action took too long and may still complete. You can close this dialog. Restart Halvo before making further workspace changes.',
      },
      workspaceLoadTimedOut: {
        message: 'Loading workspaces took too long. Please try again.',
      },
      workspaceFlushFailed: {
        message:
          "This window's layout could not be saved, so nothing was changed. Please try again.",
      },
      panelTransferStaleWrite: {
        message:
          'This page has moved to another window or belongs to an earlier session. Reopen the workspace before trying again.',
      },
      panelTransferStateUnavailable: {
        message: 'The state of the moved panel is no longer available. Open the panel again.',
      },
      layoutUpdateTooLarge: {
        message:
          'This layout is too large to save. Reduce the number of pages or layouts, then try again.',
      },
      layoutSaveExpired: {
        message: 'This layout save was superseded. Try saving the current layout again.',
      },
    },

    WN0002: {
      message: 'Window {window_id} could not be created: {detail}',
    },

    WN0003: {
      message: 'WebView window operation failed: {detail}',
    },

    PV0004: {
      message: 'A saved settings file could not be read: {detail}',
    },

    PV0005: {
      message: 'A saved settings file is missing or unreadable: {detail}',
    },

    PC0001: {
      ambiguousSource: {
        title: 'Contract catalog',
        message:
          'More than one market data source matches this contract. Choose the source explicitly.',
      },
      adapterMismatch: {
        title: 'Contract catalog',
        message: 'The contract mapping belongs to a different adapter.',
      },
      unmappedAdapter: {
        title: 'Contract catalog',
        message: 'This contract has no mapping for the selected adapter.',
      },
      invalidRequest: {
        title: 'Contract catalog',
        message: 'The product mapping request is invalid. Refresh the catalog and try again.',
      },
      invalidId: {
        title: 'Contract catalog',
        message: 'The contract id is not valid. It must name an exchange, a product and a term.',
      },
      invalidMapping: {
        title: 'Contract catalog',
        message: 'The adapter mapping contains an invalid or empty source field.',
      },
      duplicateId: {
        title: 'Contract catalog',
        message: 'A Halvo product with this identifier already exists.',
      },
      duplicateAdapter: {
        title: 'Contract catalog',
        message: 'A Halvo product can map only one source product per adapter type.',
      },
      sourceConflict: {
        title: 'Contract catalog',
        message:
          'This adapter product is already mapped to another Halvo product. Remove that mapping first.',
      },
      unknownSource: {
        title: 'Contract catalog',
        message:
          'This adapter product has not been discovered. Open its native instrument branch, refresh the catalog, and try again.',
      },
      staleEdit: {
        title: 'Contract catalog',
        message:
          'The saved mapping or global formats changed after you loaded them. Refresh and review the saved settings before editing again.',
      },
      busy: {
        title: 'Contract catalog',
        message: 'The Halvo contract catalog is busy. Please try again.',
      },
      unavailable: {
        title: 'Contract catalog',
        message: 'The Halvo contract catalog is unavailable. Please try again.',
      },
      outcomeUnknown: {
        title: 'Contract catalog',
        message:
          'The catalog request did not return a result. The edit may have been saved. Refresh the catalog before submitting another edit.',
      },
      storageFailure: {
        title: 'Contract catalog',
        message:
          'The Halvo contract catalog could not be read or saved. Refresh the catalog before submitting another edit.',
      },
      providerUnavailable: {
        title: 'Contract catalog',
        message: 'The market data provider is not available for this contract.',
      },
      invalidProductId: {
        title: 'Contract catalog',
        message: 'Use EXCHANGE\\PRODUCT without spaces or a contract maturity.',
      },
      invalidDisplayFormat: {
        title: 'Contract catalog',
        message: 'Choose YYMM/MMYY for futures or DDMMYY/YYMMDD for forwards.',
      },
      productMappingRequired: {
        title: 'Contract catalog',
        message: 'Contract mappings are read-only. Use product mappings instead.',
      },
      batchLimit: {
        title: 'Contract catalog',
        message: 'Save between 1 and 2,000 product changes in one batch.',
      },
    },

    IN0001: {
      settingsCommitAdmissionTimedOut: {
        title: 'Settings update',
        message: 'Settings are busy. Please try again.',
      },
      settingsCommitCoordinatorUnavailable: {
        title: 'Settings update',
        message: 'Settings cannot be updated right now. Please try again.',
      },
      settingsCommitReplyTimedOut: {
        title: 'Settings update',
        message: 'The settings update timed out. Please try again.',
      },
      settingsCommitCoordinatorStopped: {
        title: 'Settings update',
        message: 'The settings update did not complete. Please try again.',
      },
      runtimeAdapterUnavailable: {
        message: 'The adapter of this connection is not running. Connect it and try again.',
      },
    },

    UPDATER_INSTALL_FAILED: {
      message: 'The update could not be installed. Ozmira Halvo keeps running the current version.',
    },

    AU0110: {
      message: 'The adapter rejected the login.',
      logonFailed: {
        message: 'The broker refused the logon. Check the user name and password.',
      },
      logonWebsocketClosed: {
        message: 'The connection closed during logon. Try again.',
      },
      logonResultMissing: {
        message: 'The broker did not answer the logon.',
      },
      accountsRequestFailed: {
        message: 'The trading accounts could not be loaded after login.',
      },
      accountsWebsocketClosed: {
        message: 'The connection closed while the trading accounts were loading.',
      },
      accountsRequestTimedOut: {
        message: 'The trading accounts took too long to load.',
      },
      invalidLoginPayload: {
        message: 'The login request was not valid.',
      },
      missingMetadata: {
        message: 'The login request lacks the connection details.',
      },
      reauthCacheMissing: {
        message: 'The saved login could not be reused. Log in to the adapter again.',
      },
    },

    AU0111: {
      message: 'No trading endpoint is configured for environment {env}.',
      missingTradeEndpoint: {
        message: 'No trading endpoint is configured for this connection.',
      },
    },

    LO0001: {
      message: 'Logout is already in progress.',
      inProgress: {
        message: 'Logout is already in progress.',
      },
    },

    LO0002: {
      message: 'Logout could not complete. Halvo will close.',
    },

    KQ0003: {
      message: 'The broker connection is not active. Connect it and try again.',
    },

    KQ0014: {
      message: 'The broker credentials could not be used.',
      credentialsRequiredForConnect: {
        message: 'Enter the broker user name and password to connect.',
      },
    },

    KQ0015: {
      message:
        'The system credential store could not be used. Check that it is unlocked and try again.',
      storeUnavailable: {
        message:
          "No keyring is running to keep the broker password in (no Secret Service on the session bus). Start a keyring such as your desktop's own (GNOME Keyring or KWallet), then save again.",
      },
    },

    KQ0016: {
      hostPortRequiredForConnect: {
        message: 'Enter the host and port of the broker server to connect.',
      },
      hostPortRequired: {
        message: 'Enter the host and port of the broker server.',
      },
      configuredEndpointRequired: {
        message: 'This connection has no configured endpoint. Update the adapter settings.',
      },
      configuredEndpointMismatch: {
        message: 'The endpoint does not match the one configured for this adapter.',
      },
    },

    ST0001: {
      message: 'Strategy contracts could not be loaded: {detail}',
    },

    ST0002: {
      message: 'The strategy contract could not be created: {detail}',
      invalidMinActiveVolume: {
        message: 'Minimum active volume must be a whole number from 1 to {max}.',
      },
    },

    ST0003: {
      message: 'The strategy contract could not be updated: {detail}',
      invalidMinActiveVolume: {
        message: 'Minimum active volume must be a whole number from 1 to {max}.',
      },
    },

    ST0004: {
      message: 'The strategy contract could not be deleted: {detail}',
    },

    ST0005: {
      message: 'Strategy Contract management requires a configured VKM adapter.',
    },

    ST0006: {
      message: 'Strategy Contracts changed in another window. Refresh and try again.',
    },

    ST0007: {
      message: 'The Strategy Contract change may have completed. Refresh the list before retrying.',
    },

    ST0008: {
      message:
        'Another Strategy Contract change is in progress. Wait for it to finish and try again.',
    },

    ST0009: {
      message:
        'A Strategy Contract refresh is already in progress. Wait for it to finish and try again.',
    },

    MD0001: {
      tradeEndpointMissing: {
        message:
          'Metadata cannot be loaded: no trading endpoint is configured for this connection.',
      },
    },

    MD0002: {
      message: 'The product list response was empty: {detail}',
      productListDecodeFailed: {
        message: 'The product list could not be read.',
      },
      contractListDecodeFailed: {
        message: 'The contract list could not be read.',
      },
    },

    MD0003: {
      message: 'The metadata request is not valid: {detail}',
      invalidProductListPayload: {
        message: 'The product list request is not valid.',
      },
      invalidContractListPayload: {
        message: 'The contract list request is not valid.',
      },
    },

    MD0005: {
      message: 'The enum mappings response was empty: {detail}',
    },

    MD0007: {
      message: 'The metadata reply could not be read: {detail}',
    },

    MD0006: {
      message: 'The enum mappings could not be read: {detail}',
      invalidEnumMappingsPayload: {
        message: 'The enum mappings request is not valid.',
      },
    },

    MD2003: {
      sourceCoordinatorUnavailable: {
        message: 'Market data subscriptions are not available right now. Try again shortly.',
      },
      sourceReconcileTimeout: {
        message: 'The market data subscription took too long to confirm. Try again.',
      },
      sourceGenerationExhausted: {
        message:
          'Market data subscriptions of this window can no longer be updated. Reopen the window.',
      },
      sourceWindowClosed: {
        message: 'The window was closed before its market data subscription completed.',
      },
      sourceOperationSuperseded: {
        message: 'A newer market data subscription change replaced this one.',
      },
    },

    MD2004: {
      staleWorkerAcknowledgement: {
        message:
          'The market data subscription was answered by a broker worker that has since restarted. Try again.',
      },
    },

    MD2005: {
      liveCqgConnectionRequired: {
        message: 'This market data needs a connected CQG connection.',
      },
    },

    MD2101: {
      invalidPayload: {
        message: 'The CQG market data request is not valid.',
      },
      missingService: {
        message: 'The CQG market data request names no data service.',
      },
    },

    MD2102: {
      sessionNotConnected: {
        message: 'The CQG session is not connected. Market data cannot be requested.',
      },
    },

    MD2103: {
      requestDropped: {
        message: 'The CQG market data request was dropped before it was sent. Try again.',
      },
    },

    MD2104: {
      noCandidates: {
        message: 'The symbol cannot be resolved at CQG.',
      },
      expiredContract: {
        message: 'CQG resolved the symbol to an expired contract.',
      },
      requestFailed: {
        message: 'CQG could not resolve the symbol {symbol}.',
      },
    },

    MD2105: {
      batchTimedOut: {
        message: 'CQG took too long to resolve the symbols. Try again.',
      },
      missingRoundResult: {
        message: 'CQG did not answer every symbol of the request. Try again.',
      },
      websocketClosed: {
        message: 'The CQG connection closed while symbols were being resolved.',
      },
    },

    MD2110: {
      invalidPayload: {
        message: 'The CQG product list request is not valid.',
      },
      invalidRootQuery: {
        message: 'The CQG product search is not valid.',
      },
    },

    MD2111: {
      sessionNotConnected: {
        message: 'The CQG session is not connected. The product list cannot be loaded.',
      },
    },

    MD2112: {
      requestDropped: {
        message: 'The CQG product list request was dropped before it was sent. Try again.',
      },
    },

    MD2113: {
      categoryListRequestFailed: {
        message: 'The CQG product categories could not be loaded.',
      },
      productListRequestFailed: {
        message: 'The CQG product list could not be loaded.',
      },
      requestTimedOut: {
        message: 'The CQG product list took too long to load. Try again.',
      },
      websocketClosed: {
        message: 'The CQG connection closed while the product list was loading.',
      },
    },

    MD2114: {
      invalidCanonicalProductCode: {
        message: 'The product code is not valid for CQG.',
      },
      invalidPayload: {
        message: 'The CQG contract list request is not valid.',
      },
      requestFailed: {
        message: 'The CQG contract list could not be loaded.',
      },
    },

    MD2115: {
      sessionNotConnected: {
        message: 'The CQG session is not connected. The contract list cannot be loaded.',
      },
    },

    MD2116: {
      requestDropped: {
        message: 'The CQG contract list request was dropped before it was sent. Try again.',
      },
    },

    MD2120: {
      invalidPayload: {
        message: 'The CQG market depth request is not valid.',
      },
      missingService: {
        message: 'The CQG market depth request names no data service.',
      },
    },

    MD2121: {
      sessionNotConnected: {
        message: 'The CQG session is not connected. Market depth cannot be requested.',
      },
    },

    MD2122: {
      requestDropped: {
        message: 'The CQG market depth request was dropped before it was sent. Try again.',
      },
    },

    OR0001: {
      outcomeUnknown: {
        message:
          'The order operation outcome is unknown. Do not submit it again. Refresh the selected connection and reconcile the order before taking further action.',
      },
      identityIncomplete: {
        message: 'The order update lacks its identity and was not applied. Refresh the orders.',
      },
      operationInvalid: {
        message: 'The order request is not valid. Check the order and try again.',
      },
      operationJournalUnavailable: {
        message: 'The order journal is not available. Check the orders before sending again.',
      },
      operationBacklogFull: {
        message: 'Too many order operations are waiting. Check the orders, then try again shortly.',
      },
      operationUnavailable: {
        message:
          'The order service of this connection is not available. Check the orders before sending again.',
      },
      operationRejected: {
        message: 'The broker rejected the order operation.',
      },
      amendmentInvalid: {
        message: 'The amendment is not valid. Check the quantity and price and try again.',
      },
      amendmentUnresolved: {
        message:
          'The state of the order being amended is not clear. Refresh the orders before acting again.',
      },
      amendmentUnsupported: {
        message: 'This order cannot be amended.',
      },
      amendmentBusy: {
        message: 'Another amendment of this order is in progress. Wait for it to finish.',
      },
      amendmentBelowFills: {
        message: 'The new quantity is below the quantity already filled.',
      },
      amendmentWithdrawn: {
        message: 'The amendment was withdrawn.',
      },
      amendmentStopped: {
        message: 'The amendment stopped before it completed. Check the order before acting again.',
      },
    },

    OR1002: {
      twapParamsRequired: {
        message: 'Enter the TWAP parameters.',
      },
      twapParamsInvalid: {
        message: 'The TWAP field “{field}” is not valid.',
      },
      twapSingleLotSliceInvalid: {
        message:
          'A TWAP order of one lot goes as one slice: make “{field}” equal to the slice time.',
      },
      twapEnumMappingFailed: {
        message: 'A TWAP order setting is not supported by the broker.',
      },
      povParamsRequired: {
        message: 'Enter the POV parameters.',
      },
      povParamsInvalid: {
        message: 'The POV field “{field}” is not valid.',
      },
      povEnumMappingFailed: {
        message: 'A POV order setting is not supported by the broker.',
      },
    },

    OR1003: {
      vkmDeliveryFailed: {
        message: 'The order could not be delivered to VKM. Refresh the orders before resending.',
      },
    },

    OR1103: {
      vkmDeliveryFailed: {
        message:
          'The strategy order could not be delivered to VKM. Refresh the orders before resending.',
      },
    },

    OR2101: {
      invalidPayload: {
        message: 'The CQG order request is not valid.',
      },
    },

    OR2102: {
      sessionNotConnected: {
        message: 'The CQG session is not connected. The order was not sent.',
      },
    },

    OR2103: {
      requestDropped: {
        message:
          'The CQG order request was dropped before it was sent. Check the orders before resending.',
      },
    },

    OR2104: {
      contractNotResolved: {
        message:
          'CQG contract {symbol} is not ready for order entry. Open its market data and try again.',
      },
      lotsMustBePositive: {
        message: 'Enter a quantity of at least one lot.',
      },
      orderAccountMismatch: {
        message: 'Order {client_order_id} does not belong to trader account {trader_account}.',
      },
      orderRouteUnavailable: {
        message:
          'The route of order {client_order_id} is not known yet. Wait a moment and try again.',
      },
      priceOffTick: {
        message:
          'The price {price} is not a whole number of ticks of {tick_size}. Enter a price on a tick.',
      },
      priceOutOfRange: {
        message: 'The price {price} cannot be sent for this CQG contract. Check the price.',
      },
      traderAccountUnavailable: {
        message: 'Trader account {trader_account} is not available on this CQG connection.',
      },
      unsupportedHedgeFlag: {
        message: 'CQG does not support the hedge flag {hedge_flag}.',
      },
      unsupportedOpenClose: {
        message: 'CQG does not support the open/close flag {open_close}.',
      },
      unsupportedOrderType: {
        message: 'CQG does not support the order type {order_type}.',
      },
    },

    KQ0010: {
      missingAppContext: {
        message: 'The broker connection is not ready yet. Try again shortly.',
      },
    },

    BW0001: {
      tessaroStartupFailed: {
        message: 'Broker worker {worker} could not be started.',
      },
      tessaroRuntimeMissing: {
        message:
          'Broker worker {worker} cannot start because a required system library is missing. Reinstall Ozmira Halvo.',
      },
      tessaroRuntimeNotConfigured: {
        message: 'The broker worker is not configured for this connection.',
      },
    },

    CT0001: {
      orderUnresolved: {
        message:
          'The CTP order outcome is unknown. Do not submit it again; reconcile the orders first.',
      },
      orderRejected: {
        message: 'CTP rejected the order.',
      },
      cancelRejected: {
        message: 'CTP rejected the cancel request.',
      },
      duplicateOrder: {
        message: 'CTP reports a duplicate order.',
      },
      cancelUnavailable: {
        message: 'This order cannot be cancelled now.',
      },
      tradingRightUnavailable: {
        message: 'The account has no trading right for this contract.',
      },
      closeOnly: {
        message: 'Only closing orders are allowed for this contract.',
      },
      closePositionUnavailable: {
        message: 'There is not enough position to close.',
      },
      insufficientFunds: {
        message: 'The account does not have enough available funds.',
      },
      invalidOrder: {
        message: 'The CTP order is not valid. Check its fields and try again.',
        priceOffTick: {
          message: '@:errors.codes.OR2104.priceOffTick.message',
        },
        priceNotPositive: {
          message:
            'The price {price} is not above zero. Enter a price of one tick of {tick_size} or more.',
        },
      },
      unsupportedOrder: {
        message: 'CTP accepts only market and limit orders valid for the day or until cancelled.',
      },
      tradingUnavailable: {
        message: 'CTP trading is not available right now.',
      },
      staleSession: {
        message: 'The CTP connection changed while it was being set up. Connect again.',
      },
      queryFailed: {
        message: 'CTP read query failed.',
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
        message: 'The CTP query took too long. Try again.',
      },
      invalidConfiguration: {
        message: 'The CTP connection settings are not valid. Check the broker profile.',
      },
      consentRequired: {
        message: 'Accept the CTP terminal information notice before connecting.',
      },
      credentialsRequired: {
        message: 'Enter the CTP user name, password and authentication code.',
      },
      smsUnsupported: {
        message: 'CTP login by SMS code is not supported.',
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
        message: 'CTP client authentication failed.',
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
        message: 'CTP market data login failed.',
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
        message: 'CTP trading login failed.',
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
        message: 'The CTP connection was lost.',
        ctpReason: {
          message: '@:errors.codes.CT0001.connectionLost.message @:errors.ctpDisconnect.message',
        },
      },
      capabilityUnavailable: {
        message: 'This contract is not available on the CTP connection.',
      },
      alreadyConnected: {
        message: 'The CTP connection is already connected.',
      },
      requestDisconnected: {
        message: 'The CTP request could not be sent because the connection is down.',
      },
      requestInFlightLimit: {
        message: 'Too many CTP requests are waiting for an answer. Try again shortly.',
      },
      requestRateLimit: {
        message: 'CTP request rate limit reached. Try again shortly.',
      },
      loginTimeout: {
        message: 'The CTP login took too long.',
      },
      tradingConnectTimeout: {
        message: 'Connecting to the CTP trading server took too long.',
      },
      authenticationTimeout: {
        message: 'CTP client authentication took too long.',
      },
      tradingLoginTimeout: {
        message: 'The CTP trading login took too long.',
      },
      marketDataConnectTimeout: {
        message: 'Connecting to the CTP market data server took too long.',
      },
      marketDataLoginTimeout: {
        message: 'The CTP market data login took too long.',
      },
      nativeUnavailable: {
        message: 'The CTP libraries are not available. {detail}',
      },
      workerNotReady: {
        message: 'The CTP broker worker is not ready yet. Try again shortly.',
      },
      nativeIncompatible: {
        message:
          'The installed CTP libraries are not compatible with this version of Ozmira Halvo. {detail}',
      },
      nativeFailure: {
        message: 'The CTP libraries reported an internal failure.',
      },
      callbackOverflow: {
        message: 'CTP sent more events than could be processed. The connection must be reconciled.',
      },
      nativeTimeout: {
        message: 'The CTP libraries did not answer in time.',
      },
      brokerProfileUnavailable: {
        message:
          'No CTP broker profile is selected for this connection. Check the broker settings.',
      },
      subscriptionFailed: {
        message: 'CTP market data subscription failed.',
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
        message: 'The CTP trading account could not be confirmed for this login.',
      },
      positionInstrumentUnavailable: {
        message: 'A CTP position names a contract that is not in the contract list.',
      },
      settlementUnavailable: {
        message: 'The CTP settlement statement is not available.',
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
        message: 'The CTP trading day has changed. Reconnect to continue.',
      },
      reconciliationRequired: {
        message: 'The CTP orders must be reconciled before orders can be sent or cancelled.',
      },
    },

    NT0002: {
      portUnavailable: {
        message:
          'The local message bus port {port} is already in use. Close other Ozmira Halvo/NATS processes or restart the computer, then try again.',
      },
      startupFailed: {
        message: 'The local message bus could not start: {detail}',
      },
    },

    NT0003: {
      message:
        'The local message bus request failed. Try again; if the problem continues, restart Ozmira Halvo.',
      startupTimeout: {
        message:
          'The local message bus on port {port} did not become ready in time. Restart Ozmira Halvo.',
      },
    },

    VKM0001: {
      message: 'The VKM server reported an error. {detail}',
      userLoginFailed: {
        message: 'VKM login failed. Check the user name and password.',
      },
    },

    VKM0002: {
      message: 'The VKM connection reported an error. {detail}',
    },

    VKM1205: {
      certificateChanged: {
        title: 'VKM server certificate changed',
        message:
          'The VKM server at {address} presented a different certificate from the one Halvo trusted when it first connected, so Halvo stopped before sending it anything: no login and no orders went out. If your administrator confirms that the server was given a new certificate (its SHA-256 fingerprint is {actual}), remove {certificate_file} and {thumbprint_file} and connect again to trust the new one. Otherwise do not connect: someone may be intercepting the connection.',
      },
    },

    VKM: {
      decodePayloadFailed: {
        message: 'VKM response payload decode failed for {dto} at {field}.',
      },
    },

    DV0001: {
      message: 'The device information library was not found.',
    },
    DV0002: {
      message: 'The device information library could not be loaded.',
    },
    DV0003: {
      message: 'The device information library returned data of an invalid length.',
    },
    DV0004: {
      message: 'The device information library lacks the expected function.',
    },
    DV0005: {
      message: 'VKM asked for a kind of device information that is not supported.',
    },
    DV0006: {
      message: 'The VKM device information request does not say which data it needs.',
    },
    DV0007: {
      message: 'The VKM device information request lacks its request id.',
    },
    DV0008: {
      message: 'Hundsun UFX device information is not supported.',
    },

    SOCKET0005: {
      message: 'The VKM server closed the session. Log in again.',
    },

    SOCKET0009: {
      message: 'The VKM session expired. Reconnecting.',
    },

    AM0001: {
      minimumProductLoader: {
        title: 'Adapter Management',
        message: 'At least one adapter must load products at login.',
      },
      runtimeCleanupFailed: {
        title: 'Adapter Management',
        message:
          'The running adapter could not be stopped cleanly. Restart Halvo before changing it again.',
      },
      runtimeUnavailable: {
        title: 'Adapter Management',
        message: 'The adapter runtime is not available. Try again shortly.',
      },
      invalidConfiguration: {
        title: 'Adapter Management',
        message:
          'The adapter settings are not valid or the adapter limit is reached. Check them and save again.',
      },
      staleEdit: {
        title: 'Adapter Management',
        message: 'The adapter list changed. Refresh it and reopen the editor.',
      },
      duplicateIdentity: {
        title: 'Adapter Management',
        message: 'An adapter with the same name or connection already exists.',
      },
      credentialsRequired: {
        title: 'Adapter Management',
        message: 'Enter the adapter user name and password.',
      },
      storageFailure: {
        title: 'Adapter Management',
        message: 'The adapter settings file could not be read or saved.',
      },
      busy: {
        title: 'Adapter Management',
        message: 'Adapter management is busy. Try again after refreshing.',
      },
      outcomeUnknown: {
        title: 'Adapter Management',
        message: 'The save outcome is unknown. Refresh the adapter list before trying again.',
      },
      unauthenticated: {
        title: 'Adapter Management',
        message: 'Sign in again before managing adapters.',
      },
    },

    MN0001: {
      title: 'Monitoring',
      message: 'The monitoring rule is not valid or the rule limit is reached.',
    },

    MN0002: {
      title: 'Monitoring',
      message: 'Monitoring rules changed or the session ended. Refresh before retrying.',
    },

    MN0003: {
      title: 'Monitoring',
      message:
        'Monitoring storage is unavailable. The last confirmed rules remain active. Restart Halvo and check the monitoring rules file before editing again. An interrupted save may still be on disk; verify the rules after restarting.',
      rulesFileUnreadable: {
        title: 'Monitoring',
        message:
          'Monitoring storage is unavailable. The last confirmed rules remain active. Restart Halvo and check the monitoring rules file before editing again. An interrupted save may still be on disk; verify the rules after restarting. Monitoring rules file: {file}',
      },
    },

    MN0004: {
      title: 'Monitoring',
      message: 'Monitoring is busy or the edit outcome is unconfirmed. Refresh before retrying.',
    },

    ST0010: {
      message:
        'The strategy was deleted, but its monitor cleanup is still pending. Check Monitor before removing any remaining rules; do not retry strategy deletion.',
    },

    MN0005: {
      title: 'Monitoring',
      message: 'Enter alert history retention from 1 to 365 days.',
    },

    AS0001: {
      message: 'The account settlement request failed.',
      unavailable: {
        message: 'Settlement statements are not available for this connection.',
      },
      staleSession: {
        message: 'This settlement session has expired. Reconnect the selected connection.',
      },
      reconciliationRequired: {
        message: 'Authoritative account and settlement state was lost. Reconnect before retrying.',
      },
    },

    UPDATER_GENERATION_BLOCKED:
      'Halvo 0.3.00 and later cannot install releases below 0.3.00. Your installed version and settings have not changed.',
  },
}
