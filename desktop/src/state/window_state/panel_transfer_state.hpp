// The bookkeeping of panels moving between windows, behind one mutex: each dock view's
// registration, the transfers (live ones and, for 15 seconds, their tombstones), the outcomes
// waiting to be handed to the commands that wait for them, and the panel identity registry with its
// write revisions and the epoch that the panel-state and dock-layout caches check.
//
// The identity registry keeps one record per panel key that took part in a move: the id the
// moved panel carries in the window that received it, the write revision that window's state
// writes must carry, and whether the copy under that key is dead (moved away, an abandoned
// import, a closed window). It is never saved and is emptied at every sign-in.
//
// Everything here runs while the caller holds the lock (`PanelTransferState::lock`); the
// operations of the move itself are the coordinator's (services/window_services/
// panel_transfer_coordinator). Nothing under the lock does input or output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::window_state {

inline constexpr std::size_t kMaxPanelTransfers = 128;  // tombstones included
inline constexpr std::size_t kMaxPanelIdentities = 32768;
inline constexpr std::size_t kMaxTransferredChildren = 64;
inline constexpr std::uint64_t kMaxWaitingCommits = 8;
inline constexpr std::size_t kMaxTicketPanelIdBytes = 256;
// How long each stage may take, and how long a finished transfer is remembered.
inline constexpr auto kPanelTransferStageLimit = std::chrono::seconds(15);

// Whether `id` is one a move gives a panel: "panel_" and a UUID. A moved panel keeps it on every
// later move, so within a workspace one panel carries it.
bool is_moved_panel_id(std::string_view id);

// A panel's place: the dock (by its layout key) of a window of a workspace, and the panel's id
// there. Equal when all four texts are equal byte for byte.
struct PanelKey {
    std::string workspace_id;
    std::string window_label;
    std::string dockview_key;
    std::string panel_id;

    friend bool operator==(const PanelKey&, const PanelKey&) = default;
};

struct PanelKeyHash {
    std::size_t operator()(const PanelKey& key) const noexcept;
};

struct PanelIdentity {
    // The id the moved panel carries in the window that received it.
    std::string assigned_panel_id;
    // What the key's state writes must carry; only on the receiving side of a move.
    std::optional<std::string> write_revision;
    bool retired = false;

    friend bool operator==(const PanelIdentity&, const PanelIdentity&) = default;
};

// The source and the target keys of one transfer (`panel_keys_for_transfer`). The first target key
// is the target's main key.
struct TransferKeys {
    std::vector<PanelKey> source;
    std::vector<PanelKey> target;
};

// Where a transfer stands as the panel keys see it.
struct TransferPlaces {
    std::string workspace_id;
    std::string source_window;
    std::string source_layout_key;
    std::string source_panel_id;
    std::string target_window;
    std::string target_layout_key;
    std::string target_panel_id;
};

class PanelIdentityRegistry {
public:
    // The revision counter plus one, held at its largest value, as decimal text. Never reset.
    std::string next_write_revision();

    // The id the panel takes in the target window: the one it was given by an earlier move of
    // the same key; its own when it is "panel_" and a UUID; else "panel_" and a new random UUID
    // (which fails only when the system's random source does).
    ozmira_shared::Result<std::string, std::string> choose_target_panel_id(
        const PanelKey& source_key, std::string_view source_panel_id) const;

    // Whether a live identity of another window than the source of the workspace carries `id`.
    bool assigned_id_in_use(std::string_view workspace_id, std::string_view source_window,
                            std::string_view id) const;

    // The keys a move touches, derived from the exported panel; none when the panel does not
    // belong to the transfer (its id, its children, more than 64 of them).
    static std::optional<TransferKeys> panel_keys_for_transfer(
        const dtos::window_dtos::TransferredPanelDto& panel, const TransferPlaces& places);

    // Records the identities of an export; false (nothing changed) when a live copy already sits
    // at the target's main key or the registry would pass its bound.
    bool record_export(const TransferKeys& keys, const std::string& target_panel_id,
                       const std::string& write_revision);

    // Marks the identities of the keys dead; keys without one are skipped.
    void retire(const std::vector<PanelKey>& keys);
    // Marks every identity of the window dead.
    void retire_window(std::string_view window_label);
    // Forgets every identity of the window in the workspace: a window built anew from the
    // workspace's files, as a switch back to the workspace builds it, starts with none, as after a
    // sign-in, rather than with the dead ones its earlier copy left when it closed.
    void forget_window(std::string_view workspace_id, std::string_view window_label);
    // Forgets what guarded the panels of a dock the moves emptied, which starts anew from its
    // default panels: every key of the dock (`dockview_key` of the window of the workspace) and
    // every other key of that window carrying one of their identities (the panels' children).
    // The keys forgotten come back.
    std::vector<PanelKey> forget_dock(std::string_view workspace_id, std::string_view window_label,
                                      std::string_view dockview_key);
    // Removes every identity; the revision counter stays.
    void clear();

    std::optional<std::string> write_revision_for(const PanelKey& key) const;
    const PanelIdentity* find(const PanelKey& key) const;
    std::size_t size() const { return identities_.size(); }

    // For tests: the counter as it stands.
    std::uint64_t revision_counter() const { return revision_counter_; }
    void set_revision_counter(std::uint64_t value) { revision_counter_ = value; }

    const std::unordered_map<PanelKey, PanelIdentity, PanelKeyHash>& identities() const {
        return identities_;
    }

private:
    std::unordered_map<PanelKey, PanelIdentity, PanelKeyHash> identities_;
    std::uint64_t revision_counter_ = 0;
};

struct WindowRegistration {
    // A random version 4 UUID, lower-case and hyphenated, new for every registration.
    std::string token;
    std::string workspace_id;
    // The key of the dock layout it registered for; never empty.
    std::string layout_key;

    friend bool operator==(const WindowRegistration&, const WindowRegistration&) = default;
};

// A window's registrations, one per dock view by its layout key: a pop-up holds one, Main one for
// every page it keeps mounted, each of which gives and takes panels of its own. Never empty in
// the tables (a window's last one going takes the entry with it).
using WindowRegistrations = std::map<std::string, WindowRegistration, std::less<>>;

// In this order: the three tombstones' two failures, then the live stages, then the tombstone of
// a move that went through.
enum class TransferStage : std::uint8_t {
    Failed,
    // Failed, and whether the source removed its copy cannot be told.
    FailedUncertain,
    AwaitingExport,
    Prepared,
    AwaitingRemoval,
    Committed,
};

constexpr bool is_tombstone(TransferStage stage) {
    return stage == TransferStage::Failed || stage == TransferStage::FailedUncertain ||
           stage == TransferStage::Committed;
}

using TransferClock = ozmira_shared::async::Clock;

struct PanelTransfer {
    std::string source_window;
    std::string source_token;
    std::string source_workspace_id;
    std::string source_layout_key;
    std::string target_window;
    std::string target_token;
    std::string target_workspace_id;
    std::string target_layout_key;
    // The ticket's panel id, and the one the panel takes in the target window.
    std::string source_panel_id;
    std::string target_panel_id;
    std::string write_revision;
    // The request now sent to the source; a new one when the removal is asked for.
    std::string request_id;
    std::vector<PanelKey> source_keys;
    std::vector<PanelKey> target_keys;
    // The end of the current stage, or of a tombstone's retention.
    TransferClock::time_point deadline{};
    // The panel as the source exported it.
    std::optional<dtos::window_dtos::TransferredPanelDto> panel;
    double issued_at = 0;
    // Commands waiting for this transfer's next outcome.
    std::uint64_t waiters = 0;
    std::uint32_t ui_generation = 0;
    // The source has claimed the current request.
    bool claimed = false;
    TransferStage stage = TransferStage::AwaitingExport;
};

using PanelTransferOutcomeSender =
    ozmira_shared::async::OneshotSender<dtos::window_dtos::PanelTransferResult>;

// The tables the lock guards.
struct PanelTransferTables {
    // Outcomes decided under the lock and not yet handed to their waiters, in order; the key is
    // always a transfer id.
    std::vector<std::pair<std::string, dtos::window_dtos::PanelTransferResult>> pending_outcomes;
    // By window label.
    std::unordered_map<std::string, WindowRegistrations> registrations;
    std::unordered_map<std::string, PanelTransfer> transfers;
    PanelIdentityRegistry identities;
    std::unordered_map<std::string, std::vector<PanelTransferOutcomeSender>> waiters;
    // One more at every sign-in (held at its largest value): the panel-state and dock-layout
    // writes read it when they start and are refused when it changed before they apply.
    std::uint64_t epoch = 0;
};

// One per program, registered at start-up.
class PanelTransferState {
public:
    // The tables, held for as long as the guard lives.
    class Guard {
    public:
        explicit Guard(PanelTransferState& state) : lock_(state.mutex_), tables_(&state.tables_) {}
        PanelTransferTables& operator*() const { return *tables_; }
        PanelTransferTables* operator->() const { return tables_; }

    private:
        std::unique_lock<std::mutex> lock_;
        PanelTransferTables* tables_;
    };

    Guard lock() { return Guard(*this); }

    // Under the lock for this call alone.
    std::uint64_t epoch() {
        std::lock_guard hold(mutex_);
        return tables_.epoch;
    }
    std::optional<std::string> write_revision_for(const PanelKey& key) {
        std::lock_guard hold(mutex_);
        return tables_.identities.write_revision_for(key);
    }

private:
    std::mutex mutex_;
    PanelTransferTables tables_;
};

}  // namespace ozmira_halvo::state::window_state
