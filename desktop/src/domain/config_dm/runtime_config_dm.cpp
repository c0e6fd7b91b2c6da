#include "domain/config_dm/runtime_config_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::RuntimeConfig);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity);
