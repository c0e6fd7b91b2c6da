// The bare C-client connection a benchmark opens to the local test server, as the local user.
#pragma once

#include <nats/nats.h>

#include "ozmira_shared/testing/nats_test_server.hpp"

namespace bench_support {

// The connection; the benchmark `program` stops with the library's text when it cannot connect.
natsConnection* connect_local_c_client(const ozmira_shared::testing::NatsTestServer& server,
                                       const char* program);

}  // namespace bench_support
