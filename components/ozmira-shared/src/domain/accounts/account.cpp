/*
 * Instantiates the codec for the account values, data status and record types that the header
 * declares.
 */
#include "ozmira_shared/domain/accounts/account.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::accounts::AccountValues);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::accounts::AccountDataStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::accounts::AccountRecord);
