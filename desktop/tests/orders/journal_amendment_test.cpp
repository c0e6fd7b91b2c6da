// Amendments in the journal core: the parent's phases moved by compare-and-set, the busy chain,
// the withdrawal with and without a claimed replacement, and recovery after a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/orders_services/order_operation_journal.hpp"

namespace {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
using orders::AmendmentPhase;

// The times handed to the journal and the registry are all built from this fixed value, so no
// result depends on the day the test runs. An operation created at 1'700'000'000'000 has its
// deadline at 1'700'000'030'000.
constexpr std::uint64_t kAmendNow = 1'700'000'000'000;

std::string amend_owner() {
    return *ozmira_shared::codec::sha256_hex("alice");
}
std::string amend_route() {
    return *ozmira_shared::codec::sha256_hex("route");
}

// The number is padded to the twelve digits of the last group, so 3 gives
// 00000000-0000-4000-8000-000000000003. The text is 36 characters and its terminator, which fits
// the 40 bytes. Neighbouring numbers let a test address a parent and its two children by `first`,
// `first` + 1 and `first` + 2.
std::string amend_uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

np::NewOutrightOrder amend_child_order() {
    np::NewOutrightOrder o;
    o.trader_account = "ACC";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_type = np::OrderType::limit;
    o.time_in_force = np::TimeInForce::day;
    o.order_side = np::CanonicalOrderSide::buy;
    o.lots = 5;
    o.price1 = 101.5;
    o.open_close = np::CanonicalOpenClose::open;
    o.hedge_flag = np::CanonicalHedgeFlag::speculate;
    o.client_order_id = "alice|child";
    o.is_fixed_price = true;
    return o;
}

// An operation that is still open: worker and provider both stand at pending. The payload hash is
// taken from `n`, so two operations with different numbers differ in their hash as well as in
// their id.
orders::OrderOperation amend_operation(int n, orders::OperationAction action) {
    orders::OrderOperation op;
    op.identity.operation_id = amend_uuid(n);
    op.identity.owner_profile = amend_owner();
    op.identity.target = {"vkm", "c1", 1};
    op.identity.accounts = {"ACC"};
    op.identity.order_ids = {"alice|1"};
    op.identity.action = action;
    op.identity.created_ms = kAmendNow;
    op.identity.deadline_ms = kAmendNow + 30'000;
    op.identity.payload_hash = *ozmira_shared::codec::sha256_hex(std::to_string(n));
    op.progress.worker = orders::WorkerStage::pending;
    op.progress.provider = orders::ProviderStage::pending;
    op.progress.milestones.backend = {true, true};
    return op;
}

// A parent amending "alice|1" with its cancel (`first`+1) and submit (`first`+2) reserved.
orders::OrderOperation amend_parent(int first, std::string chain = "chain") {
    auto op = amend_operation(first, orders::OperationAction::amend);
    orders::Amendment a;
    a.route_identity = amend_route();
    // The chain name ties amendments together. Parents 1 and 11 share no operation id, but both
    // take the default "chain", which is why the second is refused as busy while the first is
    // still active.
    a.chain_id = std::move(chain);
    a.original_id = "alice|1";
    a.child_id = "alice|child";
    a.native_ids = {"N1"};
    a.desired_total = 5;
    a.phase = AmendmentPhase::validating;
    // Only ids are reserved here, no child operation is created. A test that needs the cancel
    // child records it itself under the same number: amend_parent(21) reserves 22 and 23, and
    // amend_operation(22, cancel) fills the first of them.
    a.cancel_operation_id = amend_uuid(first + 1);
    a.submit_operation_id = amend_uuid(first + 2);
    a.requested_order = *ozmira_shared::codec::write_text(amend_child_order());
    op.amendment = std::move(a);
    return op;
}

// Works the journal core directly on a set in memory and a folder on disk, with no journal service
// in between. A test checks both sides, because an accepted change must show in the two and a
// refused one in neither. The folder name holds the process id and the test name, so tests running
// side by side do not share files.
struct AmendmentJournal : ::testing::Test {
    AmendmentJournal() {
        root = fs::temp_directory_path() /
               ("journal-amend-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        context.root = root;
        context.owner = amend_owner();
        context.now_ms = kAmendNow;
        // The context points at the fixture's own registry. A claim a test makes through
        // `handoffs` is therefore the claim the journal sees when it applies the next command.
        context.handoffs = &handoffs;
    }
    ~AmendmentJournal() override { fs::remove_all(root); }

    svc::JournalReply apply(svc::JournalCommand command) {
        return svc::OrderOperationJournal::apply(context, set, std::move(command));
    }
    // Returns a reference into the set, good only while that entry stays there. The id must be in
    // the set and must belong to an amendment.
    const orders::Amendment& stored_amendment(int id) { return *set.at(amend_uuid(id)).amendment; }
    // Loads the files anew on each call, so a comparison with the set shows what was really stored
    // and not what is merely held in memory.
    orders::OrderOperation on_disk(int id) {
        auto loaded = svc::load_owner_operations(root, amend_owner());
        EXPECT_TRUE(loaded);
        return loaded->at(amend_uuid(id));
    }

    fs::path root;
    ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
    svc::JournalCoreContext context;
    svc::OperationSet set;
};

// Success becomes an empty optional, so a reply can be compared directly with a row's expected
// refusal, where none also means success.
std::optional<std::string> amend_key(const svc::JournalReply& reply) {
    if (reply) return std::nullopt;
    return reply.error().error_key;
}

// A registry full of live amendments: the journal refuses to record another amendment (nothing
// on disk, nothing in the set), whose children the registry then refuses; a plain operation still
// goes in.
TEST_F(AmendmentJournal, AFullHandoffRegistryRefusesTheAmendment) {
    using ozmira_halvo::state::orders_state::OperationHandoffRegistry;
    // Each amendment brings two ids, its cancel and its submit, so half of kMaxEntries amendments
    // fill the registry. Their deadline lies 60 seconds ahead, which keeps the entries live at
    // kAmendNow.
    for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxEntries / 2; ++i) {
        orders::OrderOperation live;
        live.identity.deadline_ms = kAmendNow + 60'000;
        orders::Amendment a;
        a.cancel_operation_id = "live-c" + std::to_string(i);
        a.submit_operation_id = "live-s" + std::to_string(i);
        live.amendment = a;
        ASSERT_TRUE(handoffs.register_amendment_handoffs(live, kAmendNow));
    }
    const auto refused = apply(jc::RecordIntent{amend_parent(1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "OR0001");
    EXPECT_FALSE(set.contains(amend_uuid(1)));
    // Id 3 is the submit id of the refused parent 1. The claim fails because the refusal left no
    // entry for it.
    EXPECT_FALSE(handoffs.claim_handoff(amend_uuid(3), kAmendNow));
    EXPECT_TRUE(apply(jc::RecordIntent{amend_operation(7, orders::OperationAction::submit)}));
}

TEST_F(AmendmentJournal, PhasesMoveOnlyByCompareAndSet) {
    ASSERT_TRUE(apply(jc::RecordIntent{amend_parent(1)}));
    struct Row {
        const char* name;
        AmendmentPhase expected;
        AmendmentPhase next;
        std::optional<std::string> route;  // none: the stored one
        std::optional<std::string> refusal;
    };
    // The rows build on each other and must keep their order. The first moves the stored phase to
    // cancelling, the three refusals leave it there, and the last moves it on to submitting.
    const Row rows[] = {
        {"validating to cancelling", AmendmentPhase::validating, AmendmentPhase::cancelling,
         std::nullopt, std::nullopt},
        {"a stale expected phase", AmendmentPhase::validating, AmendmentPhase::submitting,
         std::nullopt, "OR0001.amendmentUnresolved"},
        {"a move the phases do not allow", AmendmentPhase::cancelling, AmendmentPhase::completed,
         std::nullopt, "OR0001.amendmentInvalid"},
        {"another route", AmendmentPhase::cancelling, AmendmentPhase::submitting,
         *ozmira_shared::codec::sha256_hex("other"), "OR0001.amendmentInvalid"},
        {"cancelling to submitting", AmendmentPhase::cancelling, AmendmentPhase::submitting,
         std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // A copy, not a reference: the command may change the entry in the set, and a refused one
        // is compared with this earlier state.
        const auto before = set.at(amend_uuid(1));
        jc::UpdateAmendment update;
        update.operation_id = amend_uuid(1);
        update.expected_phase = row.expected;
        update.amendment = *before.amendment;
        update.amendment.phase = row.next;
        if (row.route) update.amendment.route_identity = row.route;
        const auto reply = apply(update);
        EXPECT_EQ(amend_key(reply), row.refusal) << row.name;
        if (row.refusal) {
            EXPECT_EQ(set.at(amend_uuid(1)), before) << row.name;
            EXPECT_EQ(on_disk(1), before) << row.name;
        } else {
            EXPECT_EQ(stored_amendment(1).phase, row.next) << row.name;
            EXPECT_EQ(on_disk(1).amendment->phase, row.next) << row.name;
        }
    }
    jc::UpdateAmendment unknown;
    unknown.operation_id = amend_uuid(99);
    unknown.amendment = stored_amendment(1);
    EXPECT_EQ(amend_key(apply(unknown)), "OR0001.operationInvalid");

    // The chain is busy while its amendment is active.
    EXPECT_EQ(amend_key(apply(jc::RecordIntent{amend_parent(11)})), "OR0001.amendmentBusy");
}

TEST_F(AmendmentJournal, WithdrawRejectsUnclaimedChildrenAndKeepsAClaimedOne) {
    for (const bool claimed : {false, true}) {
        SCOPED_TRACE(claimed ? "submit claimed" : "nothing claimed");
        set.clear();
        fs::remove_all(root);
        // The set and the folder are emptied between the two passes, but the hand-off registry is
        // not. The second pass therefore takes numbers 21 to 23 and a chain of its own, so it
        // cannot meet what the first one registered.
        const int first = claimed ? 21 : 1;
        ASSERT_TRUE(apply(jc::RecordIntent{amend_parent(first, "chain" + std::to_string(first))}));
        auto cancel = amend_operation(first + 1, orders::OperationAction::cancel);
        ASSERT_TRUE(apply(jc::RecordIntent{cancel}));
        if (claimed) {
            // Claims the submit id without recording an operation under it. The claim in the
            // registry alone decides how the withdrawal treats the cancel child.
            ASSERT_TRUE(handoffs.claim_handoff(amend_uuid(first + 2), kAmendNow));
        }

        // Another route's withdrawal cannot tell what happened: unresolved, outcome unknown.
        auto foreign = apply(
            jc::WithdrawAmendment{*ozmira_shared::codec::sha256_hex("x"), "c1", "ACC", "alice|1"});
        ASSERT_FALSE(foreign);
        // The refused withdrawal differs from the next one in its route alone. It must leave the
        // amendment as it was, or the withdrawal by the right route could not succeed after it.
        EXPECT_EQ(foreign.error().error_key, "OR0001.amendmentUnresolved");
        EXPECT_TRUE(orders::has_unknown_outcome(foreign.error()));

        auto withdrawn = apply(jc::WithdrawAmendment{amend_route(), "c1", "ACC", "alice|1"});
        ASSERT_TRUE(withdrawn) << withdrawn.error().error_msg;
        EXPECT_TRUE(stored_amendment(first).withdrawn);
        EXPECT_TRUE(on_disk(first).amendment->withdrawn);
        const auto child = on_disk(first + 1);
        if (claimed) {
            // The replacement may already be on its way: its cancel sibling is left to settle.
            EXPECT_EQ(child.progress.worker, orders::WorkerStage::pending);
            // One operation, the parent, comes back here. Without a claim there are two, the
            // parent and the cancel child rejected with it.
            EXPECT_EQ(withdrawn->size(), 1U);
        } else {
            EXPECT_EQ(child.progress.worker, orders::WorkerStage::rejected);
            ASSERT_TRUE(child.progress.error);
            EXPECT_EQ(child.progress.error->error_key, "OR0001.amendmentWithdrawn");
            EXPECT_EQ(withdrawn->size(), 2U);
        }
    }
}

TEST_F(AmendmentJournal, RecoveryMarksAnActiveAmendmentUnknown) {
    ASSERT_TRUE(apply(jc::RecordIntent{amend_parent(1)}));
    jc::UpdateAmendment update;
    update.operation_id = amend_uuid(1);
    update.expected_phase = AmendmentPhase::validating;
    update.amendment = stored_amendment(1);
    update.amendment.phase = AmendmentPhase::cancelling;
    ASSERT_TRUE(apply(update));

    // A restart: the set comes back from disk and is recovered.
    auto loaded = svc::load_owner_operations(root, amend_owner());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(svc::recover_owner_operations(context, *loaded));
    const auto& parent = loaded->at(amend_uuid(1));
    // The phase on disk was cancelling, a point at which nobody can tell after a restart how far
    // the change got. Recovery therefore records an unknown outcome and writes it back, which the
    // comparison with the files confirms.
    EXPECT_EQ(parent.amendment->phase, AmendmentPhase::unknown);
    ASSERT_TRUE(parent.progress.error);
    EXPECT_TRUE(orders::has_unknown_outcome(*parent.progress.error));
    EXPECT_EQ(on_disk(1), parent);
    // Recovering again changes nothing.
    auto again = *loaded;
    ASSERT_TRUE(svc::recover_owner_operations(context, again));
    EXPECT_EQ(again, *loaded);
}

}  // namespace
