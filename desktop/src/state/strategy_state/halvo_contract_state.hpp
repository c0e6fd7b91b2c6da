// The own catalogue's coordinator handle: the sending end of the "halvo_catalog" queue, whose one
// owner task reads and changes the users' catalogue files one request at a time, and the
// catalogue generation, which that task raises after every change it applied. Nothing of the
// catalogue itself is kept here: every request reads the files again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::strategy_state {

// One queue entry: whose folder is read (and written), and the change; none for a read.
struct HalvoCatalogRequest {
    std::string username;
    std::optional<domain::metadata_dm::HalvoProductMutation> mutation;
};
using HalvoCatalogReply = ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>;
using HalvoCatalogQueue =
    infra::runtime::BoundedRequestQueue<HalvoCatalogRequest, HalvoCatalogReply>;

class HalvoContractState {
public:
    HalvoContractState(HalvoCatalogQueue queue, infra::runtime::CatalogVersion generation)
        : queue_(std::move(queue)), generation_(std::move(generation)) {}

    const HalvoCatalogQueue& queue() const { return queue_; }
    // Successful changes since start-up. Raised before the change's reply is sent, so a caller
    // that saw the reply also sees the raised value; work that read the catalogue compares it
    // before it applies what it derived.
    std::uint64_t catalog_generation() const {
        return generation_->load(std::memory_order_acquire);
    }

private:
    HalvoCatalogQueue queue_;
    infra::runtime::CatalogVersion generation_;
};

}  // namespace ozmira_halvo::state::strategy_state
