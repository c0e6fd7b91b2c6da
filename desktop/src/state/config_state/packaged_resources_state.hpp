// What the start-up check found of the packaged worker files: whether the CTP bundle beside the
// worker is the one this build expects. It is recorded once per process and never changes: a CTP
// folder repaired while the program runs takes effect at the next start, so every reader of one
// run sees the same answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"

namespace ozmira_halvo::state::config_state {

class PackagedResourcesState {
public:
    // Records the check's outcome and, for a refused bundle, what the check found (the file it
    // names); only the first record counts. True when this call recorded it.
    bool record_ctp_resources_verified(bool verified, std::string refusal = {}) {
        std::lock_guard lock(mutex_);
        if (ctp_ != kUnset) return false;
        ctp_ = verified ? kVerified : kRefused;
        if (!verified) ctp_refusal_ = std::move(refusal);
        return true;
    }

    // Whether CTP instances may be loaded and connected: false until the check recorded true.
    bool ctp_resources_verified() const {
        std::lock_guard lock(mutex_);
        return ctp_ == kVerified;
    }

    // What the check found wrong with the bundle; empty unless it refused one.
    std::string ctp_refusal() const {
        std::lock_guard lock(mutex_);
        return ctp_refusal_;
    }

private:
    static constexpr std::uint8_t kUnset = 0;
    static constexpr std::uint8_t kRefused = 1;
    static constexpr std::uint8_t kVerified = 2;
    mutable std::mutex mutex_;
    std::uint8_t ctp_ = kUnset;
    std::string ctp_refusal_;
};

// The loadable-kind test of the runtime resolvers: vkm and cqg always, ctp only once its packaged
// files were verified, tt never.
inline bool is_loadable_adapter_kind(const PackagedResourcesState& resources,
                                     domain::broker_connection_dm::TessaroKind kind) {
    using domain::broker_connection_dm::TessaroKind;
    switch (kind) {
        case TessaroKind::vkm:
        case TessaroKind::cqg:
            return true;
        case TessaroKind::ctp:
            return resources.ctp_resources_verified();
        case TessaroKind::tt:
            return false;
    }
    return false;
}

}  // namespace ozmira_halvo::state::config_state
