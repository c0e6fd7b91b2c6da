/*
 * Instantiates the codec of separate::Tick that the header declares extern.
 */
#include "separate_record.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(separate::Tick);
