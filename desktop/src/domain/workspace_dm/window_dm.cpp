/*
 * Instantiates the codecs for WindowContext and CoreWindow, matching the header's extern
 * declarations.
 */
#include "domain/workspace_dm/window_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::workspace_dm::WindowContext);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::workspace_dm::CoreWindow);
