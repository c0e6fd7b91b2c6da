// The order operation journal: its files (what a load takes, what it quarantines), its core (how
// each command changes an owner's set, what it refuses), and the writer reached through the gate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../persistence/support.hpp"
#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
using ozmira_halvo::state::orders_state::OperationHandoffRegistry;

constexpr std::uint64_t kJournalNow = 1'700'000'000'000;

std::string journal_owner(const std::string& user = "alice") {
    return *ozmira_shared::codec::sha256_hex(user);
}

std::string journal_uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

orders::OrderOperation journal_operation(int n, orders::OperationAction action,
                                         std::string order_id, std::string hash_seed = "h",
                                         std::uint64_t created = kJournalNow) {
    orders::OrderOperation op;
    op.identity.operation_id = journal_uuid(n);
    op.identity.owner_profile = journal_owner();
    op.identity.target = {"vkm", "c1", 1};
    op.identity.accounts = {"A1"};
    op.identity.order_ids = {std::move(order_id)};
    op.identity.action = action;
    op.identity.created_ms = created;
    op.identity.deadline_ms = created + 30'000;
    op.identity.payload_hash = *ozmira_shared::codec::sha256_hex(hash_seed);
    op.progress.worker = orders::WorkerStage::pending;
    op.progress.provider = orders::ProviderStage::pending;
    op.progress.milestones.backend = {true, true};
    return op;
}

struct JournalFixture : ::testing::Test {
    JournalFixture() {
        root = fs::temp_directory_path() /
               ("journal-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        context.root = root;
        context.owner = journal_owner();
        context.now_ms = kJournalNow;
        context.handoffs = &handoffs;
        context.project = [this](const orders::OrderOperation& op) { projected.push_back(op); };
    }
    ~JournalFixture() override { fs::remove_all(root); }

    svc::JournalReply apply(svc::JournalCommand command) {
        return svc::OrderOperationJournal::apply(context, set, std::move(command));
    }
    fs::path owner_folder() const { return root / journal_owner(); }
    std::size_t files() const {
        std::size_t n = 0;
        if (fs::exists(owner_folder()))
            for (const auto& e : fs::directory_iterator(owner_folder()))
                n += e.path().extension() == ".json";
        return n;
    }

    fs::path root;
    OperationHandoffRegistry handoffs;
    svc::JournalCoreContext context;
    svc::OperationSet set;
    std::vector<orders::OrderOperation> projected;
};

std::optional<std::string> reply_key(const svc::JournalReply& reply) {
    if (reply) return std::nullopt;
    return reply.error().error_key;
}

// A new operation's intent fills the temporary file made ahead in the owner's folder, which the
// making closes to everyone else; a spare that something else took the place of is passed over,
// nothing written through it, and the intent makes its own file. A second file is made ahead for
// the later changes, which the intent leaves alone.
TEST_F(JournalFixture, AnIntentFillsTheSpareMadeAheadAndPassesOverOneThatWasReplaced) {
    using A = orders::OperationAction;
    svc::JournalSpareFiles spares;
    context.spares = &spares;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    fs::permissions(owner_folder(), fs::perms::all);
    const auto spare_names = [this] {
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(owner_folder()))
            if (e.path().extension() == ".tmp") names.push_back(e.path());
        return names;
    };

    spares.prepare(root, journal_owner());
    EXPECT_EQ(persistence_test::mode_of(owner_folder()), 0700U);
    ASSERT_EQ(spare_names().size(), 2U) << "the spare and the later changes' file";
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(2, A::submit, "o2")}));
    EXPECT_EQ(spare_names().size(), 1U) << "the spare was filled and renamed into place";
    EXPECT_EQ(files(), 2U);

    const fs::path outside = root / "outside";
    persistence_test::write_file(outside, "outside");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link in its place" : "another file in its place");
        spares.prepare(root, journal_owner());
        const auto names = spare_names();
        ASSERT_EQ(names.size(), 2U);
        for (const fs::path& name : names) {
            fs::remove(name);
            if (link) {
                fs::create_symlink(outside, name);
            } else {
                persistence_test::write_file(name, "planted");
            }
        }
        const int n = link ? 3 : 4;
        ASSERT_TRUE(
            apply(jc::RecordIntent{journal_operation(n, A::submit, "o" + std::to_string(n))}));
        EXPECT_EQ(files(), static_cast<std::size_t>(n));
        EXPECT_EQ(persistence_test::read_file(outside), "outside");
        for (const fs::path& name : names) {
            if (!link) {
                EXPECT_EQ(persistence_test::read_file(name), "planted");
            }
            fs::remove(name);
        }
    }
    auto loaded = svc::load_owner_operations(root, journal_owner());
    ASSERT_TRUE(loaded) << loaded.error().error_msg;
    EXPECT_EQ(loaded->size(), 4U);
}

// A later change swaps the operation's old file out whole and keeps it; an eviction keeps the
// evicted file; the next intent fills a kept file, and while none is kept one is made ahead for
// the next later change, which fills it. Each record then reads back exactly as written, whatever
// longer record its file held before, and the kept files are never loaded and go with the
// writer.
TEST_F(JournalFixture, ReplacedAndEvictedFilesAreReusedAndEveryRecordReadsBackAsWritten) {
    using A = orders::OperationAction;
    svc::JournalSpareFiles spares;
    svc::DeferredJournalWrites deferred;
    deferred.reuse_files(&spares);
    const std::string owner = journal_owner();
    const auto temporaries = [this] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(owner_folder()))
            n += e.path().extension() == ".tmp";
        return n;
    };
    const auto loads_as = [&](const std::vector<orders::OrderOperation>& expected) {
        auto loaded = svc::load_owner_operations(root, owner);
        ASSERT_TRUE(loaded) << loaded.error().error_msg;
        ASSERT_EQ(loaded->size(), expected.size());
        for (const auto& op : expected) {
            ASSERT_TRUE(loaded->contains(op.identity.operation_id)) << op.identity.operation_id;
            EXPECT_TRUE(loaded->at(op.identity.operation_id) == op) << op.identity.operation_id;
        }
        EXPECT_EQ(files(), expected.size());
    };

    auto first = journal_operation(1, A::submit, "o1");
    first.identity.accounts.assign(40, std::string(60, 'a'));  // a long record
    ASSERT_TRUE(svc::store_operation_record(root, owner, first));
    first.identity.accounts = {"A1"};
    first.progress.worker = orders::WorkerStage::rejected;
    deferred.put(owner, first);
    deferred.write_all(root);
    EXPECT_EQ(temporaries(), 1U) << "the long record's file, kept";
    loads_as({first});

    spares.prepare(root, owner);
    EXPECT_EQ(temporaries(), 2U) << "the kept file is the spare; one made for the later changes";
    const auto second = journal_operation(2, A::submit, "o2");
    ASSERT_TRUE(svc::store_operation_record(
        root, owner, second, ozmira_halvo::infra::persistence::FolderSync::now, &spares));
    EXPECT_EQ(temporaries(), 1U);
    loads_as({first, second});

    ASSERT_TRUE(svc::remove_operation_record(root, owner, first, false, &spares));
    EXPECT_EQ(temporaries(), 2U) << "the evicted file, kept";
    loads_as({second});
    spares.prepare(root, owner);
    const auto third = journal_operation(3, A::submit, "o3");
    ASSERT_TRUE(svc::store_operation_record(
        root, owner, third, ozmira_halvo::infra::persistence::FolderSync::now, &spares));
    loads_as({second, third});
    ASSERT_EQ(temporaries(), 1U);
    ino_t made_ahead = 0;
    for (const auto& e : fs::directory_iterator(owner_folder()))
        if (e.path().extension() == ".tmp") made_ahead = persistence_test::inode_of(e.path());

    // One more change fills the file made ahead and keeps the one it replaced; then the writer's
    // end removes it.
    auto changed = second;
    changed.progress.worker = orders::WorkerStage::rejected;
    deferred.put(owner, changed);
    deferred.write_all(root);
    EXPECT_EQ(persistence_test::inode_of(owner_folder() / (journal_uuid(2) + ".json")), made_ahead);
    EXPECT_EQ(temporaries(), 1U);
    spares.clear();
    EXPECT_EQ(temporaries(), 0U);
    loads_as({changed, third});
}

TEST_F(JournalFixture, RecordIntentRefusalsAndRepeats) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(2, A::cancel, "o1", "cancel")}));
    ASSERT_EQ(files(), 2U);
    ASSERT_EQ(projected.size(), 2U);

    auto changed_identity = journal_operation(1, A::submit, "o1");
    changed_identity.identity.deadline_ms -= 1;
    auto late = journal_operation(9, A::submit, "o9", "h", kJournalNow - 30'001);
    auto foreign = journal_operation(10, A::submit, "o10");
    foreign.identity.owner_profile = journal_owner("bob");

    struct Row {
        const char* what;
        orders::OrderOperation operation;
        std::uint64_t now_ms;
        std::optional<std::string> key;  // none: accepted
        std::optional<std::string> detail = std::nullopt;
    };
    const std::vector<Row> rows = {
        {"same identity again", journal_operation(1, A::submit, "o1"), kJournalNow, std::nullopt},
        {"same id, changed identity", changed_identity, kJournalNow, "OR0001.operationInvalid"},
        {"deadline passed", late, kJournalNow, "OR0001.operationInvalid"},
        {"another owner's profile", foreign, kJournalNow, "OR0001.operationInvalid"},
        {"client order id reused (unsettled)", journal_operation(3, A::submit, "o1", "x"),
         kJournalNow, "OR0001.operationInvalid", "client order id already used"},
        {"same cancel before its deadline", journal_operation(4, A::cancel, "o1", "cancel"),
         kJournalNow + 1, "OR0001.outcomeUnknown"},
        {"another cancel payload", journal_operation(5, A::cancel, "o1", "cancel-2"),
         kJournalNow + 2, std::nullopt},
        {"same cancel after the lost one's deadline",
         journal_operation(6, A::cancel, "o1", "cancel", kJournalNow + 30'000),
         kJournalNow + 30'000, std::nullopt},
    };
    for (const auto& row : rows) {
        context.now_ms = row.now_ms;
        const std::size_t before = files();
        auto reply = apply(jc::RecordIntent{row.operation});
        EXPECT_EQ(reply_key(reply), row.key) << row.what;
        if (row.key) {
            EXPECT_EQ(files(), before) << row.what;
        }
        if (row.detail) {
            ASSERT_FALSE(reply.error().error_fields.empty()) << row.what;
            EXPECT_EQ(reply.error().error_fields.back().value, *row.detail) << row.what;
        }
    }
    // A repeated intent answers the stored operation and writes nothing new.
    EXPECT_EQ(projected.size(), 4U);
    // Settled, the old submit still blocks its client order id.
    context.now_ms = kJournalNow + 100;
    ASSERT_TRUE(apply(jc::RecordOutcome{{journal_uuid(1), [] {
                                             orders::OperationProgress p;
                                             p.worker = orders::WorkerStage::rejected;
                                             p.provider = orders::ProviderStage::not_dispatched;
                                             return p;
                                         }()}}));
    EXPECT_EQ(reply_key(apply(jc::RecordIntent{
                  journal_operation(11, A::submit, "o1", "y", kJournalNow + 100)})),
              "OR0001.operationInvalid");
}

// The same choices whether the set is walked whole or looked through by the writer's index, which
// keeps the operations from the oldest on.
TEST_F(JournalFixture, AFullSetEvictsSettledThenLapsedUnresolvedButNeverAnActiveOne) {
    using A = orders::OperationAction;
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "through the index" : "walked whole");
        fs::remove_all(root);
        set.clear();
        svc::OperationOrderIndex index;
        context.order_index = indexed ? &index : nullptr;
        context.now_ms = kJournalNow;
        // Fill the set directly (written as the core would), all unresolved and lapsed but two,
        // in an order that is not their age.
        for (int i = static_cast<int>(svc::kMaxJournalOperations) - 1; i >= 0; --i) {
            auto op = journal_operation(100 + i, A::submit, "x" + std::to_string(i), "h",
                                        kJournalNow + static_cast<std::uint64_t>(i));
            op.progress.mark_outcome_unknown();
            // Only the two that get evicted need their files.
            if (i == 0) {
                ASSERT_TRUE(svc::store_operation_record(root, context.owner, op));
            }
            set.emplace(op.identity.operation_id, op);
        }
        // The oldest one is settled: it goes first, though unresolved ones are older by deadline.
        auto& settled = set.at(journal_uuid(100 + 5));
        settled.progress.worker = orders::WorkerStage::rejected;
        ASSERT_TRUE(svc::store_operation_record(root, context.owner, settled));
        index.rebuild(set);

        context.now_ms = kJournalNow + 40'000;
        auto fresh = journal_operation(50'000, A::submit, "new-1", "h", kJournalNow + 39'000);
        ASSERT_TRUE(apply(jc::RecordIntent{fresh}));
        EXPECT_FALSE(set.contains(journal_uuid(105)));
        EXPECT_FALSE(fs::exists(owner_folder() / (journal_uuid(105) + ".json")));
        // No settled one left: the oldest lapsed unresolved one is evicted.
        auto second = journal_operation(50'001, A::submit, "new-2", "h", kJournalNow + 39'000);
        ASSERT_TRUE(apply(jc::RecordIntent{second}));
        EXPECT_FALSE(set.contains(journal_uuid(100)));
        EXPECT_EQ(set.size(), svc::kMaxJournalOperations);
        // The new ones settle: though the youngest, they go before any unresolved one; created
        // at the same time, the smaller id first.
        for (const int n : {50'001, 50'000}) {
            auto& later = set.at(journal_uuid(n));
            later.progress.worker = orders::WorkerStage::rejected;
            ASSERT_TRUE(svc::store_operation_record(root, context.owner, later));
        }
        ASSERT_TRUE(apply(jc::RecordIntent{
            journal_operation(50'002, A::submit, "new-3", "h", kJournalNow + 39'500)}));
        EXPECT_FALSE(set.contains(journal_uuid(50'000))) << "the same age: the smaller id first";
        EXPECT_TRUE(set.contains(journal_uuid(50'001)));
        EXPECT_TRUE(set.contains(journal_uuid(101)));
        // Before any deadline has passed nothing unresolved may go, and nothing settled is left
        // once the last settled one is taken.
        ASSERT_TRUE(apply(jc::RecordIntent{
            journal_operation(50'003, A::submit, "new-4", "h", kJournalNow + 39'600)}));
        EXPECT_FALSE(set.contains(journal_uuid(50'001)));
        context.now_ms = kJournalNow + 39'700;
        for (auto& [id, op] : set) op.identity.deadline_ms = kJournalNow + 60'000;
        EXPECT_EQ(reply_key(apply(jc::RecordIntent{
                      journal_operation(50'004, A::submit, "new-5", "h", kJournalNow + 39'700)})),
                  "OR0001.operationJournalUnavailable");
        if (indexed) {
            EXPECT_EQ(index.oldest_first().size(), set.size());
        }
    }
    context.order_index = nullptr;
}

TEST_F(JournalFixture, ObservationsSettleAndReceiptsMustBePure) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    ASSERT_TRUE(apply(jc::MarkSent{journal_uuid(1)}));
    EXPECT_TRUE(set.at(journal_uuid(1)).progress.milestones.adapter.sent);

    auto receipt = orders::admission_progress();
    auto impure = receipt;
    impure.error = orders::order_error("operationRejected");
    EXPECT_TRUE(apply(jc::WorkerReceipt{{"vkm", "c1", 1}, {journal_uuid(1), impure}})->empty());
    EXPECT_TRUE(apply(jc::WorkerReceipt{{"vkm", "c1", 2}, {journal_uuid(1), receipt}})->empty());
    ASSERT_EQ(apply(jc::WorkerReceipt{{"vkm", "c1", 1}, {journal_uuid(1), receipt}})->size(), 1U);
    EXPECT_EQ(set.at(journal_uuid(1)).progress.worker, orders::WorkerStage::received);

    // An order update on the target infers the verdict; repeating it changes nothing.
    ozmira_shared::nats::nats_payload::Order order;
    order.connection_id = "c1";
    order.trader_account = "A1";
    order.client_order_id = "o1";
    order.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working;
    ASSERT_TRUE(apply(jc::OrderUpdate{order, {"vkm", "c1", 1}}));
    const std::size_t after_update = projected.size();
    EXPECT_TRUE(apply(jc::OrderUpdate{order, {"vkm", "c1", 1}})->empty());
    EXPECT_EQ(projected.size(), after_update);

    // A lost target resolves what is open on it, and only that.
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(2, A::cancel, "o2")}));
    auto lost = apply(jc::TargetLost{{"vkm", "c1", 1}});
    ASSERT_TRUE(lost);
    const auto& cancel = set.at(journal_uuid(2));
    EXPECT_EQ(cancel.progress.provider, orders::ProviderStage::unknown);
    EXPECT_TRUE(orders::has_unknown_outcome(*cancel.progress.error));
    EXPECT_EQ(svc::operation_audit_status(cancel), "unresolved");
}

TEST_F(JournalFixture, RecoveryRewritesOpenOperationsOnceAndTheLoadReadsThemBack) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(2, A::cancel, "o2")}));
    auto loaded = svc::load_owner_operations(root, context.owner);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2U);
    EXPECT_EQ(*loaded, set);
    projected.clear();
    ASSERT_TRUE(svc::recover_owner_operations(context, *loaded));
    EXPECT_EQ(projected.size(), 2U);
    for (const auto& [id, op] : *loaded) EXPECT_EQ(svc::operation_audit_status(op), "unresolved");
    // A second recovery writes nothing.
    ASSERT_TRUE(svc::recover_owner_operations(context, *loaded));
    EXPECT_EQ(projected.size(), 2U);
    auto again = svc::load_owner_operations(root, context.owner);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *loaded);
}

TEST_F(JournalFixture, LongWorkerErrorsAreCutSoEveryStoredRecordLoads) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    orders::OperationProgress rejected;
    rejected.worker = orders::WorkerStage::rejected;
    rejected.error = orders::order_error("operationRejected");
    rejected.error->error_msg = std::string(200'000, 'x');
    ASSERT_TRUE(apply(jc::RecordOutcome{{journal_uuid(1), rejected}}));
    const auto& stored = set.at(journal_uuid(1));
    EXPECT_LE(stored.progress.error->error_msg.size(), svc::kMaxJournalErrorTextBytes);
    EXPECT_TRUE(stored.progress.error->error_msg.ends_with(svc::kJournalCutMark));
    auto loaded = svc::load_owner_operations(root, context.owner);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at(journal_uuid(1)), stored);
}

TEST_F(JournalFixture, TheLoadQuarantinesDamagedFilesAndIgnoresOthers) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    const fs::path folder = owner_folder();
    const std::string good = *ozmira_shared::codec::write_pretty(set.at(journal_uuid(1)));

    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    // Padding inside the JSON keeps it readable: exactly the limit loads, one byte more does not.
    auto padded = [&](int n, std::size_t size) {
        auto op = journal_operation(n, A::cancel, "p" + std::to_string(n));
        std::string text = *ozmira_shared::codec::write_pretty(op);
        text.insert(1, size - text.size(), ' ');
        return text;
    };
    write(journal_uuid(2) + ".json", padded(2, svc::kMaxJournalRecordBytes));
    write(journal_uuid(3) + ".json", padded(3, svc::kMaxJournalRecordBytes + 1));
    write("00000000-0000-4000-8000-00000000000A.json", "{}");
    auto upper = journal_operation(4, A::cancel, "u");
    upper.identity.operation_id = "00000000-0000-4000-8000-00000000000B";
    write("00000000-0000-4000-8000-00000000000B.json", *ozmira_shared::codec::write_pretty(upper));
    write(journal_uuid(5) + ".json", "not json");
    auto other_owner = journal_operation(6, A::cancel, "q");
    other_owner.identity.owner_profile = journal_owner("bob");
    write(journal_uuid(6) + ".json", *ozmira_shared::codec::write_pretty(other_owner));
    write(journal_uuid(7) + ".json", good);  // names another operation
    write(journal_uuid(8) + ".JSON", "ignored");
    write(journal_uuid(9) + ".json.1.2.tmp", "ignored");

    auto loaded = svc::load_owner_operations(root, context.owner);
    ASSERT_TRUE(loaded);
    std::vector<std::string> ids;
    for (const auto& [id, op] : *loaded) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{journal_uuid(1), journal_uuid(2)}));
    std::set<std::string> quarantined;
    for (const auto& e : fs::directory_iterator(folder / "quarantine"))
        quarantined.insert(e.path().filename().string());
    EXPECT_EQ(quarantined,
              (std::set<std::string>{
                  journal_uuid(3) + ".json", "00000000-0000-4000-8000-00000000000A.json",
                  "00000000-0000-4000-8000-00000000000B.json", journal_uuid(5) + ".json",
                  journal_uuid(6) + ".json", journal_uuid(7) + ".json"}));
    EXPECT_TRUE(fs::exists(folder / (journal_uuid(8) + ".JSON")));
    // A missing owner folder is an empty set.
    auto none = svc::load_owner_operations(root, journal_owner("nobody"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // An upper-case store name is written lower case.
    auto stored = journal_operation(12, A::cancel, "z");
    stored.identity.operation_id = "00000000-0000-4000-8000-00000000000C";
    ASSERT_TRUE(svc::store_operation_record(root, context.owner, stored));
    EXPECT_TRUE(fs::exists(folder / "00000000-0000-4000-8000-00000000000c.json"));
    // An unsettled record is not removed.
    EXPECT_EQ(svc::remove_operation_record(root, context.owner, stored).error().error_key,
              "OR0001.operationInvalid");
}

// The journal's folders and records are its own: a link planted in place of the journal's folder,
// an owner's folder or a record is never followed, by the load or by a store.
TEST_F(JournalFixture, LinksInPlaceOfTheJournalsFoldersOrRecordsAreNeverFollowed) {
    using A = orders::OperationAction;
    const fs::path elsewhere = root.string() + "-elsewhere";
    struct Case {
        const char* what;
        fs::path link;    // planted in place of this, pointing into `elsewhere`
        fs::path target;  // where it points
        bool refused;     // the load and the store fail; otherwise the linked record is passed over
    };
    const std::string record = journal_uuid(1) + ".json";
    const std::vector<Case> cases = {
        {"the journal's folder", root, elsewhere, true},
        {"the owner's folder", owner_folder(), elsewhere / context.owner, true},
        {"a record", owner_folder() / record, elsewhere / context.owner / record, false},
    };
    const std::string planted =
        *ozmira_shared::codec::write_pretty(journal_operation(1, A::submit, "o1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::remove_all(elsewhere);
        persistence_test::write_file(elsewhere / context.owner / record, planted);
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.target, c.link);

        auto loaded = svc::load_owner_operations(root, context.owner);
        auto stored =
            svc::store_operation_record(root, context.owner, journal_operation(2, A::cancel, "o2"));
        if (c.refused) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().error_key, "OR0001.operationJournalUnavailable");
            EXPECT_EQ(loaded.error().error_msg,
                      "Failed to process order event: the order journal could not read its files");
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error().error_key, "OR0001.operationJournalUnavailable");
            EXPECT_EQ(stored.error().error_msg,
                      "Failed to process order event: the order journal could not store the "
                      "operation");
        } else {
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(loaded->empty());
            EXPECT_TRUE(stored);
            EXPECT_TRUE(fs::is_symlink(c.link));
        }
        EXPECT_EQ(persistence_test::names_in(elsewhere / context.owner),
                  std::vector<std::string>{record});
    }
    fs::remove_all(elsewhere);
}

// A writer killed between writing a record's temporary file and its rename leaves the temporary
// behind; the next load of its owner removes it once no process runs under the writer's id.
TEST_F(JournalFixture, TheLoadRemovesTheTemporariesOfEndedWriters) {
    using A = orders::OperationAction;
    ASSERT_TRUE(apply(jc::RecordIntent{journal_operation(1, A::submit, "o1")}));
    const std::string ended = std::to_string(persistence_test::pid_of_an_ended_process());
    const persistence_test::RunningProcess running;
    const std::vector<std::string> kept = {
        journal_uuid(2) + "." + std::to_string(running.pid()) + ".1.tmp",   // a running writer's
        journal_uuid(3) + "." + std::to_string(::getpid()) + ".99001.tmp",  // this process's own
        journal_uuid(1) + ".json",
    };
    for (const auto& name : kept)
        if (!fs::exists(owner_folder() / name))
            persistence_test::write_file(owner_folder() / name, "{");
    for (int n = 4; n < 7; ++n)
        persistence_test::write_file(
            owner_folder() / (journal_uuid(n) + "." + ended + "." + std::to_string(n) + ".tmp"),
            "torn");

    auto loaded = svc::load_owner_operations(root, context.owner);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 1U);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(persistence_test::names_in(owner_folder()), expected);
}

// The gate and the writer thread, with a real signed-in session.
TEST(OperationJournalService, OpenOwnerRecordIntentAndTheDrain) {
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker(test);
    broker.sign_in("alice");
    const fs::path root = fs::temp_directory_path() / ("journal-svc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto state = svc::open_operation_journal(test.app, root, {std::chrono::milliseconds(50), 1000});
    ASSERT_TRUE(state);
    test.app.manage(*state);

    const std::string owner = journal_owner("alice");
    // Another user's operations cannot be opened.
    auto foreign =
        test.block_on(svc::submit_journal_command(test.app, journal_owner("bob"), jc::OpenOwner{}));
    EXPECT_EQ(reply_key(foreign), "OR0001.operationInvalid");
    auto opened = test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{}));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());

    const std::uint64_t now = test.runtime.wall_clock().now_unix_ms();
    auto op = journal_operation(1, orders::OperationAction::submit, "o1", "h", now);
    auto recorded =
        test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{op}));
    ASSERT_TRUE(recorded) << recorded.error().error_msg;
    EXPECT_TRUE(fs::exists(root / owner / (journal_uuid(1) + ".json")));

    svc::drain_operation_journal(test.app);
    EXPECT_TRUE((*state)->writer_finished->load());
    auto refused =
        test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
    EXPECT_EQ(reply_key(refused), "OR0001.operationJournalUnavailable");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_msg,
              "Failed to process order event: the order journal is closed");
    fs::remove_all(root);
}

// The exit drain wakes an idle writer: it ends as soon as nothing is left queued, however long its
// idle wait would otherwise have lasted.
TEST(OperationJournalService, TheDrainEndsAnIdleWriterAtOnce) {
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker(test);
    broker.sign_in("alice");
    const fs::path root =
        fs::temp_directory_path() / ("journal-idle-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto state = svc::open_operation_journal(test.app, root, {std::chrono::hours(1), 86'400'000});
    ASSERT_TRUE(state);
    test.app.manage(*state);
    ASSERT_TRUE(test.block_on(
        svc::submit_journal_command(test.app, journal_owner("alice"), jc::OpenOwner{})));

    svc::drain_operation_journal(test.app, std::chrono::seconds(10));
    EXPECT_TRUE((*state)->writer_finished->load());
    fs::remove_all(root);
}

// The writer switching owners when another user signs in, and its sweep resolving what nobody
// can learn any more (here: no messaging connection at all).
TEST(OperationJournalService, OwnerSwitchAndTheSweep) {
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker(test);
    broker.sign_in("alice");
    const fs::path root =
        fs::temp_directory_path() / ("journal-switch-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Sweeps are a day apart at first: nothing is resolved behind the test's back.
    auto state =
        svc::open_operation_journal(test.app, root, {std::chrono::milliseconds(20), 86'400'000});
    ASSERT_TRUE(state);
    test.app.manage(*state);
    const std::string alice = journal_owner("alice");
    const std::string bob = journal_owner("bob");
    ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, alice, jc::OpenOwner{})));
    const std::uint64_t now = test.runtime.wall_clock().now_unix_ms();
    ASSERT_TRUE(test.block_on(svc::submit_journal_command(
        test.app, alice,
        jc::RecordIntent{journal_operation(1, orders::OperationAction::submit, "o1", "h", now)})));

    broker.session->end_for_logout();
    broker.sign_in("bob");
    // Alice's journal cannot be opened by bob's session; bob's can.
    EXPECT_EQ(
        reply_key(test.block_on(svc::submit_journal_command(test.app, alice, jc::OpenOwner{}))),
        "OR0001.operationInvalid");
    auto opened = test.block_on(svc::submit_journal_command(test.app, bob, jc::OpenOwner{}));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    // No new intent for an owner who is not open; her records are read from disk, recovered.
    auto late = journal_operation(2, orders::OperationAction::submit, "o2", "h", now);
    EXPECT_EQ(reply_key(test.block_on(
                  svc::submit_journal_command(test.app, alice, jc::RecordIntent{late}))),
              "OR0001.operationInvalid");
    auto hers = test.block_on(svc::submit_journal_command(test.app, alice, jc::ListOperations{}));
    ASSERT_TRUE(hers);
    ASSERT_EQ(hers->size(), 1U);
    ASSERT_TRUE(hers->front().progress.error);
    EXPECT_TRUE(orders::has_unknown_outcome(*hers->front().progress.error));
    EXPECT_FALSE(fs::exists(root / alice / (journal_uuid(2) + ".json")));
    svc::drain_operation_journal(test.app);
    fs::remove_all(root);

    // A writer sweeping often resolves bob's open operation: no messaging connection can bring
    // its outcome.
    ozmira_halvo::test_support::TestApp again;
    ozmira_halvo::test_support::BrokerApp broker_again(again);
    broker_again.sign_in("bob");
    auto sweeping =
        svc::open_operation_journal(again.app, root, {std::chrono::milliseconds(20), 10});
    ASSERT_TRUE(sweeping);
    again.app.manage(*sweeping);
    ASSERT_TRUE(again.block_on(svc::submit_journal_command(again.app, bob, jc::OpenOwner{})));
    auto op = journal_operation(3, orders::OperationAction::submit, "o3", "h",
                                again.runtime.wall_clock().now_unix_ms());
    op.identity.owner_profile = bob;
    ASSERT_TRUE(again.block_on(svc::submit_journal_command(again.app, bob, jc::RecordIntent{op})));
    bool resolved = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!resolved && std::chrono::steady_clock::now() < give_up) {
        auto list =
            again.block_on(svc::submit_journal_command(again.app, bob, jc::ListOperations{}));
        resolved = list && list->size() == 1 && list->front().progress.error &&
                   orders::has_unknown_outcome(*list->front().progress.error);
        if (!resolved) std::this_thread::yield();
    }
    EXPECT_TRUE(resolved);
    auto on_disk = svc::load_owner_operations(root, bob);
    ASSERT_TRUE(on_disk);
    ASSERT_TRUE(on_disk->at(journal_uuid(3)).progress.error);
    EXPECT_TRUE(orders::has_unknown_outcome(*on_disk->at(journal_uuid(3)).progress.error));
    svc::drain_operation_journal(again.app);
    fs::remove_all(root);
}

}  // namespace

namespace {

std::atomic<int> g_journal_file_syncs{0};

int counted_journal_file_sync(int fd) {
    g_journal_file_syncs.fetch_add(1);
    return ::fsync(fd);
}

orders::OperationProgress journal_accepted() {
    orders::OperationProgress progress;
    progress.worker = orders::WorkerStage::accepted;
    progress.provider = orders::ProviderStage::pending;
    progress.milestones.adapter = {true, true};
    return progress;
}

}  // namespace

// What follows an intent waits for the writer's own time, however many changes come meanwhile
// (here: until the exit drain); an answer that a caller acts on goes out once its own operation's
// change is on disk, and writes no other operation's held change with it.
TEST(OperationJournalService, LaterChangesAreHeldAndAnAwaitedAnswerWritesItsOwnAlone) {
    const ozmira_halvo::infra::persistence::ScopedFileSystemCalls calls(
        {counted_journal_file_sync, ::fsync, ::rename});
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker(test);
    broker.sign_in("alice");
    const fs::path root =
        fs::temp_directory_path() / ("journal-held-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto state = svc::open_operation_journal(
        test.app, root, {std::chrono::milliseconds(20), 86'400'000, std::chrono::hours(1)});
    ASSERT_TRUE(state);
    test.app.manage(*state);
    const std::string owner = journal_owner("alice");
    ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));
    const std::uint64_t now = test.runtime.wall_clock().now_unix_ms();
    for (int n : {1, 2}) {
        auto op = journal_operation(n, orders::OperationAction::submit, "o" + std::to_string(n),
                                    "h", now);
        ASSERT_TRUE(
            test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{op})));
    }
    const auto on_disk = [&](int n) {
        return svc::load_owner_operations(root, owner)->at(journal_uuid(n));
    };
    const int intents = g_journal_file_syncs.load();

    ASSERT_TRUE(svc::post_journal_command(test.app, owner, jc::MarkSent{journal_uuid(1)}));
    ASSERT_TRUE(svc::post_journal_command(test.app, owner, jc::MarkSent{journal_uuid(2)}));
    auto outcome = test.block_on(svc::submit_journal_command(
        test.app, owner, jc::RecordOutcome{{journal_uuid(2), journal_accepted()}}));
    ASSERT_TRUE(outcome) << outcome.error().error_msg;
    EXPECT_EQ(g_journal_file_syncs.load(), intents + 1);
    EXPECT_EQ(on_disk(2).progress.worker, orders::WorkerStage::accepted);
    EXPECT_TRUE(on_disk(2).progress.milestones.adapter.sent);
    EXPECT_FALSE(on_disk(1).progress.milestones.adapter.sent);

    // A read answers from the set and writes nothing.
    auto listed = test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_TRUE(listed->front().progress.milestones.adapter.sent);
    EXPECT_FALSE(on_disk(1).progress.milestones.adapter.sent);

    // The send and the broker's verdict of the first operation: one write, at the drain.
    svc::queue_journal_observation(
        test.app, owner,
        jc::ProviderResult{{"vkm", "c1", 1}, {journal_uuid(1), "A1", true, false, std::nullopt}});
    svc::drain_operation_journal(test.app);
    EXPECT_EQ(g_journal_file_syncs.load(), intents + 2);
    EXPECT_TRUE(on_disk(1).progress.milestones.adapter.sent);
    EXPECT_TRUE(svc::operation_settled(on_disk(1)));
    fs::remove_all(root);
}

// The writer's order id index answers every new intent and every order's update exactly as a walk
// of the whole set does: the same operations changed in the same order, the same refusals, for
// operations sharing an order id, an order known by its native or its original id, another
// connection's update, an update naming nobody, and an operation that has left the set.
TEST_F(JournalFixture, TheOrderIdIndexFindsWhatAWalkOfTheWholeSetFinds) {
    using A = orders::OperationAction;
    svc::OperationOrderIndex index;
    svc::JournalCoreContext indexed = context;
    indexed.root = root / "indexed";
    indexed.order_index = &index;
    indexed.project = {};
    svc::OperationSet indexed_set;

    const auto order_of = [](std::optional<std::string> client, std::optional<std::string> native,
                             std::optional<std::string> original, std::string connection) {
        ozmira_shared::nats::nats_payload::Order order;
        order.connection_id = std::move(connection);
        order.trader_account = "A1";
        order.client_order_id = std::move(client);
        order.order_id = std::move(native);
        order.original_order_id = std::move(original);
        order.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working;
        return order;
    };
    auto native_known = journal_operation(5, A::cancel, "o5", "h5");
    native_known.identity.order_ids.push_back("N5");
    const orders::AuthDisconnectRequest target{"vkm", "c1", 1};
    struct Step {
        std::string name;
        svc::JournalCommand command;
        bool changes;  // the walk changes something: the step is not answered vacuously
    };
    const std::vector<Step> steps = {
        {"submit o1", jc::RecordIntent{journal_operation(1, A::submit, "o1")}, true},
        {"submit o2", jc::RecordIntent{journal_operation(2, A::submit, "o2", "h2")}, true},
        {"cancel o2", jc::RecordIntent{journal_operation(3, A::cancel, "o2", "h3")}, true},
        {"o1 submitted again", jc::RecordIntent{journal_operation(4, A::submit, "o1", "h4")},
         false},
        {"cancel known by native id", jc::RecordIntent{native_known}, true},
        {"o2 by its client id", jc::OrderUpdate{order_of("o2", {}, {}, "c1"), target}, true},
        {"o5 by its native id only", jc::OrderUpdate{order_of({}, "N5", {}, "c1"), target}, false},
        {"o1 as an original id", jc::OrderUpdate{order_of("x9", {}, "o1", "c1"), target}, false},
        {"o1 by its client id", jc::OrderUpdate{order_of("o1", {}, {}, "c1"), target}, true},
        {"another connection", jc::OrderUpdate{order_of("o2", {}, {}, "c2"), target}, false},
        {"naming nobody", jc::OrderUpdate{order_of("zz", "zz", "zz", "c1"), target}, false},
        {"emitted o2", jc::OrderEmitted{order_of("o2", {}, {}, "c1"), "vkm"}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto walked = svc::OrderOperationJournal::apply(context, set, step.command);
        auto looked_up = svc::OrderOperationJournal::apply(indexed, indexed_set, step.command);
        ASSERT_EQ(reply_key(walked), reply_key(looked_up));
        if (walked) {
            EXPECT_EQ(*walked, *looked_up);
            if (step.changes) {
                EXPECT_FALSE(walked->empty());
            }
        }
        EXPECT_EQ(set, indexed_set);
    }

    // An operation that leaves the set (as an eviction takes it) leaves the index too: its order
    // id is free again for both.
    index.remove(indexed_set.at(journal_uuid(1)));
    indexed_set.erase(journal_uuid(1));
    set.erase(journal_uuid(1));
    const jc::RecordIntent reused{journal_operation(6, A::submit, "o1", "h6")};
    EXPECT_EQ(reply_key(svc::OrderOperationJournal::apply(context, set, reused)),
              reply_key(svc::OrderOperationJournal::apply(indexed, indexed_set, reused)));
    EXPECT_TRUE(indexed_set.contains(journal_uuid(6)));
    EXPECT_EQ(index.candidates({"o1"}, false), (std::set<std::string>{journal_uuid(6)}));
}

namespace {

using ozmira_halvo::state::orders_state::JournalLane;
using ozmira_halvo::state::orders_state::JournalRequest;

JournalRequest lane_request(int n, bool awaited) {
    auto [reply, ignored] = ozmira_shared::async::oneshot<svc::JournalReply>();
    return JournalRequest{journal_owner(), jc::MarkSent{journal_uuid(n)}, std::move(reply),
                          awaited};
}

std::string lane_operation_of(const JournalRequest& request) {
    return std::get<jc::MarkSent>(request.command).operation_id;
}

}  // namespace

// A request nobody waits for waits beside the channel only while a writer has promised to look
// soon enough; whichever way each went, the writer takes them in the order they were queued.
TEST(JournalLane, BesideTheChannelOnlyWhileTheWriterLooksSoonAndTakenInTheOrderQueued) {
    using Clock = JournalLane::Clock;
    struct Row {
        const char* name;
        bool opened;
        std::optional<std::chrono::milliseconds> asleep_for;  // none: awake
        bool awaited;
        bool beside;
    };
    const Row rows[] = {
        {"no writer opened the lane", false, std::nullopt, false, false},
        {"an awaited request", true, std::nullopt, true, false},
        {"the writer awake", true, std::nullopt, false, true},
        {"the writer asleep, waking within the bound", true, std::chrono::milliseconds(5), false,
         true},
        {"the writer asleep past the bound", true, std::chrono::seconds(5), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [channel, receiver] = ozmira_shared::async::unbounded<JournalRequest>();
        JournalLane lane;
        if (row.opened) lane.open(std::chrono::milliseconds(20));
        if (row.asleep_for) ASSERT_TRUE(lane.sleep_until(Clock::now() + *row.asleep_for));
        ASSERT_TRUE(lane.send(channel, lane_request(1, row.awaited)));
        EXPECT_EQ(lane.take_before(std::nullopt).has_value(), row.beside);
        EXPECT_EQ(receiver.try_recv().has_value(), !row.beside);
    }

    // Beside, on the channel, beside: the writer holding the channel's request takes the earlier
    // one beside it first, the later one only after.
    auto [channel, receiver] = ozmira_shared::async::unbounded<JournalRequest>();
    JournalLane lane;
    lane.open(std::chrono::milliseconds(20));
    ASSERT_TRUE(lane.send(channel, lane_request(1, false)));
    ASSERT_TRUE(lane.send(channel, lane_request(2, true)));
    ASSERT_TRUE(lane.send(channel, lane_request(3, false)));
    // Nobody sleeps while a request waits beside the channel.
    EXPECT_FALSE(lane.sleep_until(Clock::now() + std::chrono::seconds(1)));
    auto held = receiver.try_recv();
    ASSERT_TRUE(held);
    std::vector<std::string> taken;
    while (auto earlier = lane.take_before(held->sequence))
        taken.push_back(lane_operation_of(*earlier));
    taken.push_back(lane_operation_of(*held));
    while (auto later = lane.take_before(std::nullopt)) taken.push_back(lane_operation_of(*later));
    EXPECT_EQ(taken, (std::vector<std::string>{journal_uuid(1), journal_uuid(2), journal_uuid(3)}));

    // Closed: what waits is handed back, and what comes goes on the channel (closed too once the
    // writer has gone).
    ASSERT_TRUE(lane.send(channel, lane_request(4, false)));
    const auto left = lane.close();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(lane_operation_of(left.front()), journal_uuid(4));
    ASSERT_TRUE(lane.send(channel, lane_request(5, false)));
    EXPECT_TRUE(receiver.try_recv());
    channel.close();
    EXPECT_FALSE(lane.send(channel, lane_request(6, false)));
}

namespace {

// The writer's syncs in order, from the moment a test starts listening: "file <operation id>" (the
// operation the file's record names: its name may be any temporary file the writer made ahead) or
// "folder"; the next file sync can be held until the test lets it go.
std::mutex g_sync_mutex;
std::condition_variable g_sync_changed;
std::vector<std::string> g_syncs;
bool g_listening = false;
bool g_hold_next = false;
bool g_holding = false;

std::string synced_operation(int fd) {
    std::ifstream file("/proc/self/fd/" + std::to_string(fd));
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    constexpr std::string_view kKey = "\"operation_id\": \"";
    const auto at = text.find(kKey);
    return at == std::string::npos ? std::string("?") : text.substr(at + kKey.size(), 36);
}

int ordered_file_sync(int fd) {
    const std::string operation = synced_operation(fd);
    std::unique_lock lock(g_sync_mutex);
    if (g_listening) g_syncs.push_back("file " + operation);
    if (g_hold_next) {
        g_hold_next = false;
        g_holding = true;
        g_sync_changed.notify_all();
        g_sync_changed.wait(lock, [] { return !g_holding; });
    }
    return ::fsync(fd);
}

int ordered_folder_sync(int fd) {
    {
        std::lock_guard lock(g_sync_mutex);
        if (g_listening) g_syncs.push_back("folder");
    }
    return ::fsync(fd);
}

// A signed-in app whose journal writer syncs through the ordered calls above, its folder named
// `name` under the temporary folder and its later changes held for `linger`.
struct OrderedJournal {
    ozmira_halvo::infra::persistence::ScopedFileSystemCalls calls{
        {ordered_file_sync, ordered_folder_sync, ::rename}};
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker{test};
    fs::path root;
    std::shared_ptr<ozmira_halvo::state::orders_state::OrderOperationState> state;
    std::string owner = journal_owner("alice");
    std::uint64_t now = 0;

    OrderedJournal(const std::string& name, std::chrono::milliseconds linger)
        : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        broker.sign_in("alice");
        fs::remove_all(root);
        auto opened = svc::open_operation_journal(
            test.app, root, {std::chrono::milliseconds(20), 86'400'000, linger});
        EXPECT_TRUE(opened);
        if (!opened) return;
        state = *opened;
        test.app.manage(state);
        now = test.runtime.wall_clock().now_unix_ms();
        EXPECT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));
    }
    OrderedJournal(const OrderedJournal&) = delete;
    OrderedJournal& operator=(const OrderedJournal&) = delete;
    ~OrderedJournal() {
        if (state) svc::drain_operation_journal(test.app);
        fs::remove_all(root);
    }

    jc::RecordIntent intent(int n) const {
        return jc::RecordIntent{journal_operation(n, orders::OperationAction::submit,
                                                  "o" + std::to_string(n), "h", now)};
    }
    // Queues `command` as an awaited request; its answer.
    ozmira_shared::async::OneshotReceiver<svc::JournalReply> queue(svc::JournalCommand command) {
        auto [reply, answer] = ozmira_shared::async::oneshot<svc::JournalReply>();
        EXPECT_TRUE(state->lane->send(
            state->commands, JournalRequest{owner, std::move(command), std::move(reply), true}));
        return std::move(answer);
    }
};

// From now on the syncs are listed and the next file sync is held.
void hold_next_file_sync() {
    std::lock_guard lock(g_sync_mutex);
    g_syncs.clear();
    g_listening = true;
    g_hold_next = true;
}

bool wait_for_held_file_sync() {
    std::unique_lock lock(g_sync_mutex);
    return g_sync_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_holding; });
}

void release_held_file_sync() {
    std::lock_guard lock(g_sync_mutex);
    g_holding = false;
    g_sync_changed.notify_all();
}

// The syncs listed since `hold_next_file_sync`; the listing ends.
std::vector<std::string> listed_syncs() {
    std::lock_guard lock(g_sync_mutex);
    g_listening = false;
    return g_syncs;
}

}  // namespace

// An intent queued behind another operation's outcome is answered on its own folder's sync: the
// outcome's change is written after it, never before it on the intent's way.
TEST(OperationJournalService, AnIntentIsAnsweredBeforeTheOutcomeQueuedAheadOfItIsWritten) {
    // The send's note is held until the outcome writes it.
    OrderedJournal journal("journal-order", std::chrono::hours(1));
    ASSERT_TRUE(journal.state);
    auto& test = journal.test;
    ASSERT_TRUE(
        test.block_on(svc::submit_journal_command(test.app, journal.owner, journal.intent(1))));
    ASSERT_TRUE(svc::post_journal_command(test.app, journal.owner, jc::MarkSent{journal_uuid(1)}));

    // The writer is held in the second intent's file sync while an outcome and a third intent
    // queue behind it, so that all three are answered in one round.
    hold_next_file_sync();
    auto second = journal.queue(journal.intent(2));
    ASSERT_TRUE(wait_for_held_file_sync());
    auto outcome = journal.queue(jc::RecordOutcome{{journal_uuid(1), journal_accepted()}});
    auto third = journal.queue(journal.intent(3));
    release_held_file_sync();
    for (auto* answer : {&second, &outcome, &third}) {
        auto reply = test.block_on(answer->recv());
        ASSERT_TRUE(reply);
        ASSERT_TRUE(*reply) << reply->error().error_msg;
    }
    const auto syncs = listed_syncs();
    // The two intents' files, their folder's sync, and only then the outcome's change (the one
    // file named after its operation) and its own folder's sync.
    const auto outcome_file = std::find_if(syncs.begin(), syncs.end(), [](const std::string& s) {
        return s.starts_with("file " + journal_uuid(1));
    });
    ASSERT_NE(outcome_file, syncs.end()) << ::testing::PrintToString(syncs);
    EXPECT_EQ(std::vector<std::string>(syncs.begin(), outcome_file).size(), 3U)
        << ::testing::PrintToString(syncs);
    EXPECT_EQ(std::count(syncs.begin(), outcome_file, std::string("folder")), 1)
        << ::testing::PrintToString(syncs);
    EXPECT_EQ(svc::load_owner_operations(journal.root, journal.owner)
                  ->at(journal_uuid(1))
                  .progress.worker,
              orders::WorkerStage::accepted);
}

// Later changes that fall due together go out one at a time with a look at the queue between:
// an intent that arrives while the first of them is being synced is written and answered next,
// before the rest, and the rest still reach the disk.
TEST(OperationJournalService, AnIntentWaitsForOneDueLaterChangeNotForAllOfThem) {
    OrderedJournal journal("journal-rounds", std::chrono::milliseconds(20));
    ASSERT_TRUE(journal.state);
    auto& test = journal.test;
    for (int n : {1, 2, 3})
        ASSERT_TRUE(
            test.block_on(svc::submit_journal_command(test.app, journal.owner, journal.intent(n))));

    // The three sends are held; the first file sync after their linger is held in turn.
    hold_next_file_sync();
    for (int n : {1, 2, 3})
        ASSERT_TRUE(
            svc::post_journal_command(test.app, journal.owner, jc::MarkSent{journal_uuid(n)}));
    ASSERT_TRUE(wait_for_held_file_sync());
    auto fourth_answer = journal.queue(journal.intent(4));
    release_held_file_sync();
    auto answered = test.block_on(fourth_answer.recv());
    ASSERT_TRUE(answered);
    ASSERT_TRUE(*answered) << answered->error().error_msg;

    const auto all_sent = [&] {
        auto loaded = svc::load_owner_operations(journal.root, journal.owner);
        return loaded && std::all_of(loaded->begin(), loaded->end(), [](const auto& entry) {
                   return entry.first == journal_uuid(4) ||
                          entry.second.progress.milestones.adapter.sent;
               });
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_sent() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(all_sent());
    const auto syncs = listed_syncs();
    const auto first_of = [&](const std::string& start) {
        return std::find_if(syncs.begin(), syncs.end(),
                            [&](const std::string& s) { return s.starts_with(start); }) -
               syncs.begin();
    };
    const auto held = first_of("file " + journal_uuid(1));
    const auto fourth = first_of("file " + journal_uuid(4));
    const auto size = static_cast<std::ptrdiff_t>(syncs.size());
    ASSERT_LT(held, size) << ::testing::PrintToString(syncs);
    ASSERT_LT(fourth, size) << ::testing::PrintToString(syncs);
    EXPECT_LT(held, fourth) << ::testing::PrintToString(syncs);
    for (int n : {2, 3})
        EXPECT_LT(fourth, first_of("file " + journal_uuid(n))) << ::testing::PrintToString(syncs);
}
