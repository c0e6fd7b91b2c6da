/*
 * Builds the subjects a CQG worker takes commands on by handing a fixed table of subject builders
 * and the worker's identity to the shared helper.
 */
#include "adapters/cqg/services/session/subjects.hpp"

#include "messaging/nats_service.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::cqg::services::session {
namespace nats = ozmira_shared::nats;

Result<std::vector<std::string>> build_cqg_subjects(const WorkerIdentity& identity) {
    // The order of this table is the subscription order, so the place of a new entry matters.
    static constexpr infra::messaging::SubjectBuilder kSubjects[] = {
        nats::sys_ready_req_subject,
        nats::auth_login_req_subject,
        nats::mktdata_subscribe_req_subject,
        nats::mktdata_dom_subscribe_req_subject,
        nats::outright_order_ops_req_subject,
        nats::metadata_product_list_req_subject,
        nats::metadata_contract_list_req_subject,
        nats::config_endpoints_upd_subject,
    };
    return infra::messaging::build_subjects(identity, kSubjects);
}

}  // namespace tessaro::adapters::cqg::services::session
