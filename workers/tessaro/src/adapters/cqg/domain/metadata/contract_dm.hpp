// CQG's symbol-tree leaves as the system's canonical contracts: which symbols are contracts, the
// contract date each one's texts give (YYYYMM from a numeric or a month-name form, else what CQG
// sends), its native code and term, the list ordered and without duplicates. Pure; logs one
// debug line per batch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/webapi/messages/symbols.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::domain::metadata {

inline constexpr std::string_view kContractDmTarget = "tessaro::adapters::cqg::domain::metadata";

// The contracts among `symbols` (tree nodes and deleted symbols skipped, symbols without a date
// left out), ordered by contract date then native code, byte by byte; of equal pairs the first in
// input order stays. `product_code` names the batch in the log line only.
std::vector<ozmira_shared::nats::nats_payload::Contract> map_cqg_contracts_to_canonical(
    std::string_view product_code, const std::vector<webapi::Symbol>& symbols);

// One symbol as a contract, or none when no contract date can be derived from its texts.
std::optional<ozmira_shared::nats::nats_payload::Contract> map_cqg_contract_metadata(
    const webapi::Symbol& symbol);

// The three characters of the first run of ASCII letters and digits that ends in an upper-case
// futures month letter and two digits: "F.US.EPZ25" gives "Z25"; "esz25" gives none.
std::optional<std::string> cqg_month_code_suffix(std::string_view text);

}  // namespace tessaro::adapters::cqg::domain::metadata
