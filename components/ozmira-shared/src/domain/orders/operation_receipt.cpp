/*
 * Runs the codec instantiation macro for the order operation receipt, result, event and
 * acknowledgement types, and holds no logic of its own.
 */
#include "ozmira_shared/domain/orders/operation_receipt.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OrderOperationReceipt);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::ProviderOperationResult);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::ProviderReceived);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OrderOperationEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OrderOperationAck);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OrderOperationWorkerEvent);
