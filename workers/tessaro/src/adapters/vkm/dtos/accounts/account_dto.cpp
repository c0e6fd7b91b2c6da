/*
 * Holds the codec instantiation that the header's extern declaration relies on.
 */
#include "adapters/vkm/dtos/accounts/account_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::accounts::account_dto::VkmAccount);
