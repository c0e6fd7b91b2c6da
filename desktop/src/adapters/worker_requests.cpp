/*
 * Prepares two parts of worker requests: the subject for one connection and the text of an
 * optional list.
 */
#include "adapters/worker_requests.hpp"

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::infra::adapters {

// The builder runs only once the scope is formed; otherwise the scope's error is returned
// unchanged.
ozmira_shared::Result<std::string> connection_subject(
    domain::broker_connection_dm::TessaroKind kind, std::string_view connection_id,
    SubjectBuilder build) {
    auto scope = ozmira_shared::nats::broker_subject_scope(
        "broker", domain::broker_connection_dm::tessaro_kind_name(kind), connection_id);
    if (!scope) return ozmira_shared::Err(std::move(scope).error());
    return build(*scope);
}

// An absent list and an empty one both give nullopt.
std::optional<std::string> metadata_query_text(
    const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty()) return std::nullopt;
    // A list of texts always has a written form.
    return ozmira_shared::codec::write_text(*list).value();
}

}  // namespace ozmira_halvo::infra::adapters
