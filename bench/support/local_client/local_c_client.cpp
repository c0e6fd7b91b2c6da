#include "local_c_client.hpp"

#include <string>

#include "bare_nats_client.hpp"
#include "latency_rows.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace bench_support {

natsConnection* connect_local_c_client(const ozmira_shared::testing::NatsTestServer& server,
                                       const char* program) {
    std::string error;
    natsConnection* conn = connect_bare_nats_client(
        server.url(), std::string(ozmira_shared::nats::nats_client::kLocalNatsUser),
        server.password(), error);
    if (conn == nullptr) fail(program, "cannot connect the C client: " + error);
    return conn;
}

}  // namespace bench_support
