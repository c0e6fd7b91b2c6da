// The broker password store over the in-memory credential backend: the entry each connection
// gets, passwords kept exactly as typed, what is answered from memory and what reaches the store,
// and every store failure.
#include "infra/security/broker_credentials_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store/memory_credential_backend.hpp"

namespace {

using ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;
using ozmira_halvo::domain::config_dm::ManagedAdapterProfile;
using ozmira_halvo::platform::credential_store::CredentialCall;
using ozmira_halvo::platform::credential_store::CredentialStep;
using ozmira_halvo::platform::credential_store::MemoryCredentialBackend;
using namespace ozmira_halvo::infra::security;

// Drives the broker password store against an in-memory backend that can be told to fail at a
// chosen call and step. A password goes through the store to one backend entry, named by user,
// connection kind and connection id, and a copy is kept for the session. The tests tell the two
// apart by changing or erasing the backend entry directly and by counting backend calls. Each
// fixture test starts with an empty backend and a store without copies.
constexpr std::string_view kService = kBrokerCredentialService;

// Sets only the two fields that the entry name is made from. Leaving the kind out gives the one
// whose entries have no kind part in their name.
BrokerConnectionRecord connection(std::string id, TessaroKind kind = TessaroKind::cqg) {
    BrokerConnectionRecord record;
    record.connection_id = std::move(id);
    record.adapter_kind = kind;
    return record;
}

// No revision and revision 0 are different inputs: the first leaves the connection id as it is,
// the second appends "::managed::0".
ManagedAdapterProfile profile(std::optional<std::uint32_t> revision) {
    ManagedAdapterProfile out;
    out.credential_revision = revision;
    return out;
}

TEST(BrokerCredentialAccount, NamesOneEntryPerUserAndConnection) {
    struct Row {
        std::string user;
        BrokerConnectionRecord subject;
        std::string account;
    };
    // The spaces inside " ctp-a " survive because trimming applies to the whole subject part,
    // "ctp:: ctp-a ", and not to the id within it. Only the outer trailing space is lost. The row
    // with 4294967295 covers the largest 32-bit revision, which must be printed unsigned.
    const std::vector<Row> rows = {
        {"alice", connection("cqg-1"), "alice::cqg-1"},
        {"alice", connection("ctp-a", TessaroKind::ctp), "alice::ctp::ctp-a"},
        // One id under two kinds: two entries.
        {"alice", connection("x", TessaroKind::cqg), "alice::x"},
        {"alice", connection("x", TessaroKind::ctp), "alice::ctp::x"},
        {"alice", connection("x", TessaroKind::vkm), "alice::x"},
        // White space around the user and the subject part is no part of the entry.
        {" alice\t", connection(" cqg-1 "), "alice::cqg-1"},
        {"\u3000alice", connection("cqg-1"), "alice::cqg-1"},
        {"alice", connection(" ctp-a ", TessaroKind::ctp), "alice::ctp:: ctp-a"},
        // Letter case counts.
        {"Alice", connection("CQG-1"), "Alice::CQG-1"},
        // Managed subjects carry their credential revision.
        {"alice", managed_credential_subject(profile(std::nullopt), connection("cqg-1")),
         "alice::cqg-1"},
        {"alice", managed_credential_subject(profile(0), connection("cqg-1")),
         "alice::cqg-1::managed::0"},
        {"alice", managed_credential_subject(profile(1), connection("cqg-1")),
         "alice::cqg-1::managed::1"},
        {"alice", managed_credential_subject(profile(4294967295U), connection("cqg-1")),
         "alice::cqg-1::managed::4294967295"},
        {"alice", managed_credential_subject(profile(3), connection("ctp-a", TessaroKind::ctp)),
         "alice::ctp::ctp-a::managed::3"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(broker_credential_account_key(row.user, row.subject), row.account)
            << row.user << " / " << row.subject.connection_id;
}

TEST(BrokerCredentialAccount, ManagedSubjectChangesOnlyTheConnectionId) {
    auto record = connection("cqg-1");
    record.display_name = "Main CQG";
    record.broker_username = "trader7";
    auto subject = managed_credential_subject(profile(2), record);
    // The revision becomes part of the id, so a new revision leads to a new entry and does not
    // overwrite the password of the old one.
    EXPECT_EQ(subject.connection_id, "cqg-1::managed::2");
    // With the id put back, one comparison of the whole record proves that no other field was
    // changed, including fields added later if the record's equality covers them.
    subject.connection_id = record.connection_id;
    EXPECT_EQ(subject, record);
}

TEST(BrokerCredentialErrors, CancelledPromptIsTheStoreFailureThatSaysSo) {
    struct Row {
        std::string code;
        std::string message;
        bool cancelled;
    };
    // Two things must hold together: the code is exactly KQ0015, and the message contains "user
    // canceled the operation" in any letter case. The spelling "cancelled" with two l's does not
    // count, nor does the right text under KQ0014 or under a lower-case code.
    for (const auto& row : std::vector<Row>{
             {"KQ0015", "Broker credential store failed: USER CANCELED THE OPERATION.", true},
             {"KQ0015", "Broker credential store failed: User Canceled The Operation", true},
             {"KQ0014", "Broker credential store failed: USER CANCELED THE OPERATION.", false},
             {"kq0015", "user canceled the operation", false},
             {"KQ0015", "Broker credential store failed: the user cancelled the operation", false},
             {"KQ0015", "Broker credential store failed: no Secret Service is running", false},
         }) {
        ozmira_shared::error::ApiError error;
        error.error_code = row.code;
        error.error_msg = row.message;
        EXPECT_EQ(is_cancelled_prompt(error), row.cancelled) << row.code << " " << row.message;
    }
    // The missing password has a key equal to its code, whereas a general store failure has none.
    // Code that picks a text by key has to cope with both.
    const auto required = broker_password_required_error();
    EXPECT_EQ(required.error_code, "KQ0014");
    EXPECT_EQ(required.error_msg, "Broker password is required");
    EXPECT_EQ(required.error_key, "KQ0014");
    EXPECT_FALSE(required.error_action);
    // The backend's description is appended unchanged after a fixed prefix, which the failure
    // tests further down rely on when they build their expected messages.
    const auto failed = broker_credential_store_error("bus gone");
    EXPECT_EQ(failed.error_code, "KQ0015");
    EXPECT_EQ(failed.error_msg, "Broker credential store failed: bus gone");
    EXPECT_FALSE(failed.error_key);
    EXPECT_FALSE(failed.error_action);
    EXPECT_TRUE(failed.error_fields.empty());
}

// A store that cannot be reached at all is named to the user (the page's text under the key says
// what to start); a failure of the store's own read, write or delete keeps its plain text.
TEST(BrokerCredentialErrors, AStoreThatCannotBeReachedSaysSoByItsKey) {
    struct Row {
        CredentialCall call;
        CredentialStep step;
        std::optional<std::string> key;
    };
    // The key depends on the step alone: opening fails with it for all three operations, and
    // access fails without it.
    const std::vector<Row> rows = {
        {CredentialCall::load, CredentialStep::open, "KQ0015.storeUnavailable"},
        {CredentialCall::save, CredentialStep::open, "KQ0015.storeUnavailable"},
        {CredentialCall::remove, CredentialStep::open, "KQ0015.storeUnavailable"},
        {CredentialCall::load, CredentialStep::access, std::nullopt},
        {CredentialCall::save, CredentialStep::access, std::nullopt},
        {CredentialCall::remove, CredentialStep::access, std::nullopt},
    };
    const auto record = connection("cqg-1");
    for (const auto& row : rows) {
        // Puts call and step into one number for the failure output; call value 1 with step value
        // 0 would print 10.
        SCOPED_TRACE(static_cast<int>(row.call) * 10 + static_cast<int>(row.step));
        // A new backend for each row, so a failure set for one row cannot reach the next.
        auto backend = std::make_shared<MemoryCredentialBackend>();
        BrokerCredentialsStore store(backend);
        backend->fail(row.call, row.step, "no Secret Service is running on the session bus: x");
        // Each branch reads the error directly, which needs the call to have failed. That holds
        // because the failure was set for this same call just before.
        const auto error = row.call == CredentialCall::load ? store.load("alice", record).error()
                           : row.call == CredentialCall::save
                               ? store.save("alice", record, "pw").error()
                               : store.remove("alice", record).error();
        EXPECT_EQ(error.error_code, "KQ0015");
        EXPECT_EQ(error.error_key, row.key);
        // The text is the same for both steps, so the key is the only thing that tells an
        // unreachable store from a failed access.
        EXPECT_EQ(error.error_msg,
                  "Broker credential store failed: no Secret Service is running on the session "
                  "bus: x");
    }
}

struct BrokerPasswords : ::testing::Test {
    // Declared before the store, which is built from it. The test keeps its own pointer to look
    // behind the store's back.
    std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
    BrokerCredentialsStore store{backend};
    BrokerConnectionRecord cqg = connection("cqg-1");

    // A failed load is reported here and then answered as no password, so a test that expects none
    // still fails when the load had an error.
    std::optional<std::string> load_ok() {
        auto loaded = store.load("alice", cqg);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().error_msg);
        return loaded ? *loaded : std::nullopt;
    }
    // Counts loads that reached the backend. An unchanged count around a load means that the
    // session's copy answered.
    std::size_t backend_loads() const { return backend->call_count(CredentialCall::load); }
};

TEST_F(BrokerPasswords, PasswordsAreKeptExactlyAsTyped) {
    // Every round saves over the same entry, so each save must also replace the session's copy.
    // The last password of the list is the one expected after the loop.
    for (const std::string password : {"  pw  ", "pw", "\tp w\n", "密码 ", "a\"b\\c"}) {
        ASSERT_TRUE(store.save("alice", cqg, password)) << password;
        EXPECT_EQ(backend->stored(kService, "alice::cqg-1"), password);
        EXPECT_EQ(load_ok(), password);
    }
    // The store's entry gone behind the program's back: the session's copy still answers.
    backend->erase(kService, "alice::cqg-1");
    // Taken after the erase and before the load, so the comparison below covers that single load.
    const auto loads = backend_loads();
    EXPECT_EQ(load_ok(), "a\"b\\c");
    EXPECT_EQ(backend_loads(), loads);
}

TEST_F(BrokerPasswords, ABlankPasswordIsRefusedWithoutTouchingTheStore) {
    // Placed straight into the backend and not recorded as a call, which lets the test demand an
    // empty call list afterwards.
    backend->put(kService, "alice::cqg-1", "old");
    // The last value is the ideographic space U+3000, so blank means Unicode white space and not
    // only the ASCII kind.
    for (const std::string password : {"", "   ", "\t\n ", "\u3000"}) {
        auto saved = store.save("alice", cqg, password);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), broker_password_required_error());
    }
    EXPECT_TRUE(backend->calls().empty());
    // A refused save must not act as a delete: the earlier password is still there.
    EXPECT_EQ(backend->stored(kService, "alice::cqg-1"), "old");
}

TEST_F(BrokerPasswords, OnlyAFoundPasswordIsAnsweredFromMemory) {
    // Two loads of a missing entry both reach the backend. If the absence were remembered, a
    // password added by another program would stay unseen for the session.
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(backend_loads(), 2U);  // nothing is kept for a missing entry
    backend->put(kService, "alice::cqg-1", "from elsewhere");
    EXPECT_EQ(load_ok(), "from elsewhere");
    EXPECT_EQ(load_ok(), "from elsewhere");
    // Two loads found nothing, the third found the password and kept it, and the fourth was
    // answered from memory, which makes 3.
    EXPECT_EQ(backend_loads(), 3U);
    // Another user, another connection kind: entries of their own.
    EXPECT_EQ(store.load("bob", cqg).value(), std::nullopt);
    // The id is the same, but this kind's entry is "alice::ctp::cqg-1", so neither the copy nor
    // the stored password of the other kind may answer.
    EXPECT_EQ(store.load("alice", connection("cqg-1", TessaroKind::ctp)).value(), std::nullopt);
}

TEST_F(BrokerPasswords, DeleteForgetsTheSessionCopyAndAMissingEntryIsNoFailure) {
    ASSERT_TRUE(store.remove("alice", cqg));  // nothing there
    ASSERT_TRUE(store.save("alice", cqg, "pw"));
    ASSERT_TRUE(store.remove("alice", cqg));
    EXPECT_EQ(backend->stored(kService, "alice::cqg-1"), std::nullopt);
    // The new value differs from the deleted one on purpose. Had the copy survived the delete, the
    // load would answer "pw".
    backend->put(kService, "alice::cqg-1", "again");
    EXPECT_EQ(load_ok(), "again");  // reached the store
}

TEST_F(BrokerPasswords, ClearForgetsEverySessionCopyAndKeepsTheEntries) {
    ASSERT_TRUE(store.save("alice", cqg, "pw-a"));
    ASSERT_TRUE(store.save("bob", cqg, "pw-b"));
    // Both users have a copy at this point, and both copies must go.
    store.clear();
    // Only one of the two entries is erased. That user then finds nothing, which proves that the
    // copy is gone, while the other is still answered from the entry the clear left alone.
    backend->erase(kService, "alice::cqg-1");
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(store.load("bob", cqg).value(), "pw-b");
    EXPECT_EQ(backend->entry_count(), 1U);
}

// Every failure of the store, at each step of each operation: what the caller gets and what the
// session keeps afterwards.
TEST_F(BrokerPasswords, StoreFailuresAreReportedAndChangeNothingKept) {
    // Contains the cancel phrase in the middle of a longer text, with a capital letter. A load
    // takes it as no password found, while a save reports it like other failures.
    const std::string cancelled = "the unlock prompt was dismissed: User canceled the operation";
    struct Row {
        const char* name;
        CredentialCall failing;
        CredentialStep step;
        std::string description;
        const char* operation;  // "load", "save", "remove"
        bool kept_before;       // a session copy ("kept") exists before the call
        std::string outcome;    // "error: <message>" or "value: <password or none>"
        // What a load answers once the backend entry has been removed: the session's copy, or
        // none.
        std::optional<std::string> kept_after;
    };
    const std::string kq = "error: Broker credential store failed: ";
    constexpr auto kOpen = CredentialStep::open;
    constexpr auto kAccess = CredentialStep::access;
    // Rows that start with a kept copy check that a failed save or delete leaves it alone. Rows
    // that start without one check that a failed operation does not create one, so "new" must not
    // be remembered after a save that never reached the store.
    const std::vector<Row> rows = {
        {"no store on load",
         CredentialCall::load,
         kOpen,
         "no bus",
         "load",
         false,
         kq + "no bus",
         {}},
        {"no store on save",
         CredentialCall::save,
         kOpen,
         "no bus",
         "save",
         false,
         kq + "no bus",
         {}},
        {"no store on delete", CredentialCall::remove, kOpen, "no bus", "remove", true,
         kq + "no bus", "kept"},
        {"load fails", CredentialCall::load, kAccess, "locked", "load", false, kq + "locked", {}},
        {"load cancelled, nothing kept",
         CredentialCall::load,
         kAccess,
         cancelled,
         "load",
         false,
         "value: none",
         {}},
        {"save cancelled",
         CredentialCall::save,
         kAccess,
         cancelled,
         "save",
         false,
         kq + cancelled,
         {}},
        {"save fails over a kept one", CredentialCall::save, kAccess, "disk full", "save", true,
         kq + "disk full", "kept"},
        {"delete fails", CredentialCall::remove, kAccess, "locked", "remove", true, kq + "locked",
         "kept"},
    };
    for (const auto& row : rows) {
        // These two hide the fixture's members of the same name, so that each row starts without
        // copies and without an earlier failure.
        auto backend = std::make_shared<MemoryCredentialBackend>();
        BrokerCredentialsStore store(backend);
        if (row.kept_before) {
            // This save has to come before the failure is set, or the rows that make saving fail
            // could not create their copy.
            ASSERT_TRUE(store.save("alice", cqg, "kept"));
        }
        backend->fail(row.failing, row.step, row.description);
        std::string outcome;
        const std::string op = row.operation;
        if (op == "load") {
            auto r = store.load("alice", cqg);
            // A found password and an absent one both count as a value; the row for the cancelled
            // load expects "value: none".
            outcome = r ? "value: " + r->value_or("none") : "error: " + r.error().error_msg;
        } else {
            auto r = op == "save" ? store.save("alice", cqg, "new") : store.remove("alice", cqg);
            // No row expects "done", so an operation that succeeds against its failure shows up in
            // the outcome comparison.
            outcome = r ? "done" : "error: " + r.error().error_msg;
            if (!r) {
                EXPECT_EQ(r.error().error_code, "KQ0015") << row.name;
            }
        }
        EXPECT_EQ(outcome, row.outcome) << row.name;
        EXPECT_EQ(outcome.find("new"), std::string::npos) << row.name;  // no secret in the text
        // What the session kept: with the store out of the way, a load answers from memory only.
        backend->succeed(row.failing);
        // With the entry removed, a password answered below can only be the session's copy. The
        // failure is lifted first so that a load without a copy answers none and not an error.
        backend->erase(kService, "alice::cqg-1");
        EXPECT_EQ(store.load("alice", cqg).value(), row.kept_after) << row.name;
    }
}

TEST_F(BrokerPasswords, ACancelledLoadAnswersTheSessionCopy) {
    ASSERT_TRUE(store.save("alice", cqg, "kept"));
    // Kept copies answer first, so the prompt only comes for another entry: the copy of that one.
    ASSERT_TRUE(store.save("alice", connection("cqg-2"), "other"));
    // Set after both saves, so two entries have copies and a third has none when loading starts to
    // be cancelled.
    backend->fail(CredentialCall::load, CredentialStep::access,
                  "prompt dismissed: user canceled the operation");
    EXPECT_EQ(store.load("alice", cqg).value(), "kept");
    EXPECT_EQ(store.load("alice", connection("cqg-2")).value(), "other");
    // This load is the one that meets the prompt. Nothing was kept for the entry, so the cancel
    // becomes no password and not an error.
    EXPECT_EQ(store.load("alice", connection("cqg-3")).value(), std::nullopt);
    // Only the load of the third connection went to the backend; the two before it were answered
    // from memory.
    EXPECT_EQ(backend_loads(), 1U);
}

// Loads of many threads at once, some of one entry and some of others, some racing a save: each
// gets its entry's password, never another's.
TEST_F(BrokerPasswords, ConcurrentLoadsEachGetTheirOwnEntry) {
    constexpr int kConnections = 4;
    for (int c = 0; c < kConnections; ++c)
        backend->put(kService, "alice::cqg-" + std::to_string(c), "pw-" + std::to_string(c));
    // Atomic because eight threads may add to it. The count is checked once, after all of them
    // have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads start at different connections and step through all four, so at one
                // moment some meet on the same entry and others do not. Thread 1 begins with 1, 2,
                // 3, 0.
                const int c = (t + i) % kConnections;
                auto loaded = store.load("alice", connection("cqg-" + std::to_string(c)));
                if (!loaded || *loaded != "pw-" + std::to_string(c)) ++wrong;
                // Thread 0 saves at rounds 0, 50, 100 and 150, which are connections 0, 2, 0 and
                // 2. It writes the password already there, so a load is right whichever side of
                // the save it falls on.
                if (t == 0 && i % 50 == 0)
                    (void)store.save("alice", connection("cqg-" + std::to_string(c)),
                                     "pw-" + std::to_string(c));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each entry reached the store at most once per racing thread before its copy was kept.
    EXPECT_LE(backend_loads(), std::size_t{8} * kConnections);
}

}  // namespace
