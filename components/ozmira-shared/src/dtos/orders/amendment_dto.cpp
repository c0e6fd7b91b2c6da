/*
 * Runs the codec instantiation macro for the amendment guard type.
 */
#include "ozmira_shared/dtos/orders/amendment_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::orders::AmendmentGuard);
