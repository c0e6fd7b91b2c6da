// How far one order operation got: the delivery milestones of its three hops and what the worker
// and the broker said. Receipts carry it from the worker; the progress rules (operation.hpp) fold
// receipts, broker events and order updates into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_shared::domain::orders {

// What the worker said.
enum class WorkerStage : std::uint8_t {
    pending,   // nothing heard yet
    received,  // the worker received the operation
    accepted,  // the worker accepted it and handed it on
    rejected,  // the worker refused it (final)
    unknown,   // the worker's answer was not learned
};

// What the broker said.
enum class ProviderStage : std::uint8_t {
    not_dispatched,  // not handed to the broker
    pending,         // handed on, no verdict yet
    accepted,        // accepted for every account
    rejected,        // rejected for at least one account
    unknown,         // the verdict was not learned
};

// The broker's verdict (accepted or rejected): final, no receipt overrides it.
constexpr bool is_provider_verdict(ProviderStage s) noexcept {
    return s == ProviderStage::accepted || s == ProviderStage::rejected;
}

// One hop: the message was sent on it, and its receiving end confirmed it.
struct DeliveryMilestones {
    bool sent = false;
    bool received = false;

    friend bool operator==(const DeliveryMilestones&, const DeliveryMilestones&) = default;
};

struct OperationMilestones {
    DeliveryMilestones backend;   // from the desktop program's back end
    DeliveryMilestones adapter;   // into the worker
    DeliveryMilestones provider;  // from the worker to the broker

    // Milestones only ever gain flags; a hop that was received counts as sent.
    void merge(const OperationMilestones& incoming);

    friend bool operator==(const OperationMilestones&, const OperationMilestones&) = default;
};

struct OperationProgress {
    OperationMilestones milestones;  // may be missing on reading: every flag false
    WorkerStage worker = WorkerStage::pending;
    ProviderStage provider = ProviderStage::not_dispatched;
    std::optional<error::ApiError> error;           // written as null when absent
    std::optional<std::string> provider_reference;  // left out when absent

    // Takes over a receipt's progress. The milestones always merge; the rest never undoes a
    // worker rejection or a broker verdict, and a receipt never brings a broker verdict in.
    void merge(const OperationProgress& incoming);
    // The outcome was not learned: worker (unless accepted) and broker stages become "unknown",
    // the error the outcome-unknown error unless it already carries that mark. Nothing changes
    // after a worker rejection or a broker verdict.
    void mark_outcome_unknown();

    // Every flag, both stages, the errors (member by member, fields in order) and the references.
    friend bool operator==(const OperationProgress&, const OperationProgress&) = default;
};

// The progress of the receipt a worker publishes when it admits an operation: the adapter hop
// received, the worker "received", the broker "not_dispatched", no error.
OperationProgress admission_progress();
// Whether a progress is exactly that admission milestone (the only receipt the desktop program
// takes from a worker's route-carrying receipts, and then only its milestones).
bool is_admission_milestone(const OperationProgress& progress);

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::WorkerStage> {
    using E = ozmira_shared::domain::orders::WorkerStage;
    static constexpr auto decl = enumeration<E>("WorkerStage", {{E::pending, "pending"},
                                                                {E::received, "received"},
                                                                {E::accepted, "accepted"},
                                                                {E::rejected, "rejected"},
                                                                {E::unknown, "unknown"}})
                                     .declared_in("ozmira_shared::domain::orders::operation");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::ProviderStage> {
    using E = ozmira_shared::domain::orders::ProviderStage;
    static constexpr auto decl =
        enumeration<E>("ProviderStage", {{E::not_dispatched, "not_dispatched"},
                                         {E::pending, "pending"},
                                         {E::accepted, "accepted"},
                                         {E::rejected, "rejected"},
                                         {E::unknown, "unknown"}})
            .declared_in("ozmira_shared::domain::orders::operation");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::DeliveryMilestones> {
    using T = ozmira_shared::domain::orders::DeliveryMilestones;
    static constexpr auto decl =
        record<T>("DeliveryMilestones")
            .declared_in("ozmira_shared::domain::orders::operation")
            .members(field("sent", &T::sent), field("received", &T::received));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OperationMilestones> {
    using T = ozmira_shared::domain::orders::OperationMilestones;
    static constexpr auto decl =
        record<T>("OperationMilestones")
            .declared_in("ozmira_shared::domain::orders::operation")
            .members(field("backend", &T::backend), field("adapter", &T::adapter),
                     field("provider", &T::provider));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OperationProgress> {
    using T = ozmira_shared::domain::orders::OperationProgress;
    static constexpr auto decl =
        record<T>("OperationProgress")
            .declared_in("ozmira_shared::domain::orders::operation")
            .members(
                field("milestones", &T::milestones).defaulted().described_optional_member(),
                field("worker", &T::worker), field("provider", &T::provider),
                field("error", &T::error),
                field("provider_reference", &T::provider_reference).omit_when_absent().defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::WorkerStage);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::ProviderStage);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::DeliveryMilestones);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OperationMilestones);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OperationProgress);
