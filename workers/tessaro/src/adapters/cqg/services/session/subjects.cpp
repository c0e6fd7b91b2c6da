#include "adapters/cqg/services/session/subjects.hpp"

#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::cqg::services::session {
namespace nats = ozmira_shared::nats;

Result<std::vector<std::string>> build_cqg_subjects(const WorkerIdentity& identity) {
    using Build = Result<std::string> (*)(const nats::BrokerSubjectScope&);
    static constexpr Build kSubjects[] = {
        nats::sys_ready_req_subject,
        nats::auth_login_req_subject,
        nats::mktdata_subscribe_req_subject,
        nats::mktdata_dom_subscribe_req_subject,
        nats::outright_order_ops_req_subject,
        nats::metadata_product_list_req_subject,
        nats::metadata_contract_list_req_subject,
        nats::config_endpoints_upd_subject,
    };
    std::vector<std::string> subjects;
    subjects.reserve(std::size(kSubjects));
    for (const Build build : kSubjects) {
        auto subject = build(identity);
        if (!subject) return Err(std::move(subject).error());
        subjects.push_back(std::move(*subject));
    }
    return subjects;
}

}  // namespace tessaro::adapters::cqg::services::session
