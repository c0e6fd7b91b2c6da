#include "dtos/orders_dtos/order_audit_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditEvent);
