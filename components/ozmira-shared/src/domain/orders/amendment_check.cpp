/*
 * Instantiates the codec for the amendment check, its request and the snapshot type, nothing more.
 */
#include "ozmira_shared/domain/orders/amendment_check.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::AmendmentCheck);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::AmendmentCheckRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::AmendmentSnapshot);
