/*
 * Runs the codec instantiation macro for the account snapshot, row and summary types.
 */
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::AdapterAccountSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::AccountRow);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::AccountSummarySnapshot);
