// The command subjects of a CQG worker, in subscription order.
#pragma once

#include <string>
#include <vector>

#include "main/worker_identity.hpp"

namespace tessaro::adapters::cqg::services::session {

// sys.ready.req, auth.login.req, mktdata.subscribe.req, mktdata_dom.subscribe.req,
// outright_order.ops.req, metadata.product_list.req, metadata.contract_list.req,
// config.endpoints.upd; or the error of the first subject that cannot be built.
Result<std::vector<std::string>> build_cqg_subjects(const WorkerIdentity& identity);

}  // namespace tessaro::adapters::cqg::services::session
