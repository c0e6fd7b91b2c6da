// What the adapter drivers and the VKM login share when they talk to a connection's worker: the
// connection's subjects and the query text of a metadata request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::adapters {

using SubjectBuilder =
    ozmira_shared::Result<std::string> (*)(const ozmira_shared::nats::BrokerSubjectScope&);

// The subject of one operation ("broker", the kind's name, the connection id, then the
// operation's triple); the subject builder's error for a connection id it refuses.
ozmira_shared::Result<std::string> connection_subject(
    domain::broker_connection_dm::TessaroKind kind, std::string_view connection_id,
    SubjectBuilder build);

// A metadata request's "query": none for no list or an empty one; otherwise the list written as
// one compact JSON array of strings (["ZC","ZS"]), in order, unchanged.
std::optional<std::string> metadata_query_text(const std::optional<std::vector<std::string>>& list);

}  // namespace ozmira_halvo::infra::adapters
