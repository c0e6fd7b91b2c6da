/*
 * Merges progress reports that may arrive late, repeated or out of order. Milestones only move
 * forward, while worker and provider stages are taken over only where they do not undo firmer
 * knowledge. The verdict of the provider is kept out of merge and reaches the record by other
 * ways.
 */
#include "ozmira_shared/domain/orders/operation_progress.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace ozmira_shared::domain::orders {

namespace {

// A flag once set stays set, and received implies sent: a report with received alone sets both.
// The received flag is updated first because the next line reads it.
void merge_hop(DeliveryMilestones& own, const DeliveryMilestones& incoming) {
    own.received = own.received || incoming.received;
    own.sent = own.sent || incoming.sent || own.received;
}

}  // namespace

void OperationMilestones::merge(const OperationMilestones& incoming) {
    merge_hop(backend, incoming.backend);
    merge_hop(adapter, incoming.adapter);
    merge_hop(provider, incoming.provider);
}

void OperationProgress::merge(const OperationProgress& incoming) {
    // Milestones are merged before the early returns, so a receipt whose stages are ignored still
    // adds its delivery marks.
    milestones.merge(incoming.milestones);
    // A receipt never carries the broker's verdict into the record, nor overrides one.
    if (worker == WorkerStage::rejected || is_provider_verdict(provider) ||
        is_provider_verdict(incoming.provider))
        return;
    // A late report of an earlier stage does not take back an acceptance by the worker.
    if (worker == WorkerStage::accepted && incoming.worker != WorkerStage::accepted) return;
    if (provider == ProviderStage::unknown && incoming.provider == ProviderStage::pending) {
        // A late "pending" does not clear an unknown outcome: only its worker acceptance and its
        // reference are taken.
        if (incoming.worker == WorkerStage::accepted) worker = WorkerStage::accepted;
        provider_reference = incoming.provider_reference;
        return;
    }
    // The four fields are taken as a set, so a report without an error clears the one stored
    // before.
    error = incoming.error;
    provider_reference = incoming.provider_reference;
    worker = incoming.worker;
    provider = incoming.provider;
}

// Leaves a worker rejection or a provider verdict alone, since the outcome is then known. An
// accepted worker stays accepted and only the provider stage becomes unknown.
void OperationProgress::mark_outcome_unknown() {
    if (worker == WorkerStage::rejected || is_provider_verdict(provider)) return;
    if (worker != WorkerStage::accepted) worker = WorkerStage::unknown;
    provider = ProviderStage::unknown;
    // Keeps an earlier error with the same mark, which may say more than the general one.
    if (error && has_unknown_outcome(*error)) return;
    error = outcome_unknown_error();
}

// The state at admission: the adapter has the operation and nothing has gone to the provider.
OperationProgress admission_progress() {
    OperationProgress p;
    p.milestones.adapter.received = true;
    p.worker = WorkerStage::received;
    p.provider = ProviderStage::not_dispatched;
    return p;
}

// Recognises the state that admission_progress builds. A backend or provider milestone, a later
// stage or an error makes it false.
bool is_admission_milestone(const OperationProgress& progress) {
    const OperationMilestones& m = progress.milestones;
    return m.adapter.received && m.backend == DeliveryMilestones{} &&
           m.provider == DeliveryMilestones{} && progress.worker == WorkerStage::received &&
           progress.provider == ProviderStage::not_dispatched && !progress.error;
}

}  // namespace ozmira_shared::domain::orders

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::WorkerStage);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::ProviderStage);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::DeliveryMilestones);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OperationMilestones);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OperationProgress);
