#include "domain/config_dm/adapter_profile_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::AdapterManagementFile);
