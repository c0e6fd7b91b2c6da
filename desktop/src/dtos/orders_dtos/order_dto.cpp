/*
 * Instantiates the codecs of the order view and its snapshot.
 */
#include "dtos/orders_dtos/order_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderWithSeq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderSnapshot);
