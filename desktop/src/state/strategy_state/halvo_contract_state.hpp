// The own catalogue's contracts and the contract sources discovered from connected adapters, as
// one snapshot with a revision that grows with every change. Reached through the "halvo_catalog"
// queue's serial owner, so a snapshot never interleaves with a change being applied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::strategy_state {

// What the "halvo_catalog" queue is asked: for now only the snapshot.
struct HalvoCatalogSnapshotRequest {};
using HalvoCatalogReply = ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>;
using HalvoCatalogQueue =
    infra::runtime::BoundedRequestQueue<HalvoCatalogSnapshotRequest, HalvoCatalogReply>;

class HalvoContractState {
public:
    HalvoContractState(HalvoCatalogQueue queue, infra::runtime::CatalogVersion version)
        : queue_(std::move(queue)), version_(std::move(version)) {}

    const HalvoCatalogQueue& queue() const { return queue_; }
    std::uint64_t revision() const { return version_->load(std::memory_order_acquire); }

    dtos::metadata_dtos::HalvoContractCatalog snapshot() const {
        std::lock_guard lock(mutex_);
        return catalog_;
    }
    // Replaces the catalogue and counts one change.
    void replace(dtos::metadata_dtos::HalvoContractCatalog catalog) {
        std::lock_guard lock(mutex_);
        catalog_ = std::move(catalog);
        version_->fetch_add(1, std::memory_order_acq_rel);
    }

private:
    HalvoCatalogQueue queue_;
    infra::runtime::CatalogVersion version_;
    mutable std::mutex mutex_;
    dtos::metadata_dtos::HalvoContractCatalog catalog_;
};

}  // namespace ozmira_halvo::state::strategy_state
