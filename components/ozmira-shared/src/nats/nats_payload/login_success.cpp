/*
 * Instantiates the codec of LoginSuccess and has no other code.
 */
#include "ozmira_shared/nats/nats_payload/login_success.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::LoginSuccess);
