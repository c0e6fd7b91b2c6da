// The journal and the audit trail against their bare peers, in one run. Run by hand:
// build/<dir>/bench/orders/bench_orders
//
// - RecordIntent (the core's write of one new operation) beside an atomic replace of the same
//   bytes: the journal should cost at most 1.2x the bare write plus 0.1 ms.
// - One record's change made durable in the journal's form (a whole file replaced atomically)
//   beside a file rewritten in place and a log appended to; the figures behind the form kept.
// - RecordIntent as the writer makes it, into a full set of 10,000 settled operations (each
//   intent evicting the oldest) beside the same below the set's capacity: within 1.2x.
// - OrderUpdate offered to 10,000 operations: under 1 ms.
// - One audit recording while the writer keeps appending: p99 under 50 us (reported as counters),
//   beside an open-append-close loop of the same lines.
// - An audit snapshot over a full trail of 50,000 events, with a one-member filter (one account
//   of ten) and with none, beside a bare loop copying the same matches out of a plain vector:
//   within 1.5x of it.
// - An order update offered to 1,000 open alerts of which one concerns it, through the store's
//   identity index, beside a linear scan that computes every alert's keys: under 5 us and 20x
//   faster than the scan.
// - An order's alert armed and resolved (the alert made in each round) in a full store of 1,000
//   closed alerts, so that each arming drops the oldest, beside the same in a store that never
//   fills (emptied, untimed, every 900 rounds): within 1.2x, the work not growing with the alerts
//   held; the same alert made, stored twice and the oldest dropped in a bare map reported beside
//   both. And the arming in the full store while another thread takes the store's snapshot over
//   and over, as the alert file's writer does after every change: within 3x of the arming alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;

constexpr std::uint64_t kBenchNow = 1'700'000'000'000;

std::string bench_owner() {
    return *ozmira_shared::codec::sha256_hex("bench");
}

orders::OrderOperation bench_operation(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    orders::OrderOperation op;
    op.identity.operation_id = id;
    op.identity.owner_profile = bench_owner();
    op.identity.target = {"vkm", "c1", 1};
    op.identity.accounts = {"ACC"};
    op.identity.order_ids = {"o" + std::to_string(n)};
    op.identity.action = orders::OperationAction::submit;
    op.identity.created_ms = kBenchNow;
    op.identity.deadline_ms = kBenchNow + 30'000;
    op.identity.payload_hash = *ozmira_shared::codec::sha256_hex(std::to_string(n));
    op.progress.worker = orders::WorkerStage::pending;
    op.progress.provider = orders::ProviderStage::pending;
    op.progress.milestones.backend = {true, true};
    return op;
}

fs::path bench_folder(const char* name) {
    auto path = fs::temp_directory_path() /
                (std::string("bench-orders-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

struct BenchJournal {
    explicit BenchJournal(const char* name) : root(bench_folder(name)) {
        context.root = root;
        context.owner = bench_owner();
        context.now_ms = kBenchNow;
        context.handoffs = &handoffs;
    }
    ~BenchJournal() { fs::remove_all(root); }
    fs::path root;
    ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
    svc::JournalCoreContext context;
    svc::OperationSet set;
};

void BM_RecordIntent(benchmark::State& state) {
    BenchJournal journal("record");
    int n = 0;
    for (auto _ : state) {
        if (journal.set.size() >= 5'000) {
            state.PauseTiming();
            journal.set.clear();
            fs::remove_all(journal.root / bench_owner());
            state.ResumeTiming();
        }
        auto reply = svc::OrderOperationJournal::apply(journal.context, journal.set,
                                                       jc::RecordIntent{bench_operation(++n)});
        if (!reply) state.SkipWithError("RecordIntent refused");
    }
}
BENCHMARK(BM_RecordIntent)->Unit(benchmark::kMicrosecond);

// RecordIntent as the writer makes it (its index given), into a set below its capacity (0) and
// into a full set of settled operations (1), where each intent first evicts the oldest one and
// removes its file: the intent's way to the broker must not grow with the operations held. Each
// intent is settled once recorded, as its order's outcome would settle it. With the writer's
// spare files (spares 1), each intent fills the file made or kept after the last one, and an
// evicted operation's file is kept for a later one, as the writer's thread does between orders.
void BM_RecordIntentWithTheWritersIndex(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    const bool with_spares = state.range(1) == 1;
    BenchJournal journal(full ? "record-full" : "record-below");
    svc::OperationOrderIndex index;
    svc::JournalSpareFiles spares;
    journal.context.order_index = &index;
    if (with_spares) journal.context.spares = &spares;
    int n = 0;
    const auto record_settled = [&]() {
        auto op = bench_operation(++n);
        const auto id = op.identity.operation_id;
        auto reply = svc::OrderOperationJournal::apply(journal.context, journal.set,
                                                       jc::RecordIntent{std::move(op)});
        if (!reply) return false;
        journal.set.at(id).progress.worker = orders::WorkerStage::rejected;
        if (with_spares) spares.prepare(journal.root, journal.context.owner);
        return true;
    };
    if (full) {
        while (journal.set.size() < svc::kMaxJournalOperations)
            if (!record_settled()) {
                state.SkipWithError("filling the set failed");
                return;
            }
    }
    for (auto _ : state) {
        if (!full && journal.set.size() >= 5'000) {
            state.PauseTiming();
            journal.set.clear();
            index.rebuild(journal.set);
            spares.clear();
            fs::remove_all(journal.root / bench_owner());
            state.ResumeTiming();
        }
        if (!record_settled()) state.SkipWithError("RecordIntent refused");
    }
}
BENCHMARK(BM_RecordIntentWithTheWritersIndex)
    ->ArgNames({"full", "spares"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The peer: the same record's bytes replaced atomically under a new name each time.
void BM_BareAtomicWrite(benchmark::State& state) {
    const fs::path folder = bench_folder("bare");
    const std::string bytes = *ozmira_shared::codec::write_pretty(bench_operation(1));
    int n = 0;
    for (auto _ : state) {
        const fs::path target = folder / (std::to_string(++n % 5'000) + ".json");
        auto temporary = target;
        temporary += ".tmp";
        if (!ozmira_halvo::infra::persistence::replace_file_atomically(target, temporary, bytes))
            state.SkipWithError("write failed");
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_BareAtomicWrite)->Unit(benchmark::kMicrosecond);

// One record's change made durable in each form a journal could take, on the journal's own disk
// (TMPDIR), 2,000 operations in turn. The system time of the replace is mostly the file system
// creating the temporary file's inode and renaming it; the other forms create nothing:
// - 0 replace: the form the journal keeps (temporary file, file sync, rename, folder sync), one
//   record whole in its own file, so a crash leaves the old record or the new, never a mix;
// - 1 replace, folder later: the same with the folder's sync shared by 32 records, as the writer
//   batches the later changes of a burst;
// - 2 in place: the record rewritten over its file, preallocated to the largest record, with one
//   data sync: no inode work, but a crash mid-write can leave half a record that no load can read;
// - 3 append: the record appended to one log with one data sync: the cheapest, but a log of changes
//   instead of one file per operation, which no stored journal could be read as;
// - 4 replace, folder later, the replaced file reused: form 1 as the journal's writer makes its
//   later changes, the new file swapped with the old one whole and the old one filled by the next
//   change, so that no inode is made or freed.
void BM_JournalWriteForm(benchmark::State& state) {
    constexpr int kOperations = 2'000;
    constexpr int kFolderBatch = 32;
    const int form = static_cast<int>(state.range(0));
    const fs::path folder = bench_folder("form");
    const std::string bytes = *ozmira_shared::codec::write_pretty(bench_operation(1));
    std::vector<int> held;  // in place: one preallocated file per operation
    int log = -1;
    if (form == 2) {
        for (int i = 0; i < kOperations; ++i) {
            const fs::path path = folder / (std::to_string(i) + ".json");
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 ||
                ::posix_fallocate(fd, 0, static_cast<off_t>(svc::kMaxJournalRecordBytes))) {
                state.SkipWithError("preallocation failed");
                return;
            }
            held.push_back(fd);
        }
        (void)ozmira_halvo::infra::persistence::sync_folder(folder);
    }
    if (form == 3)
        log = ::open((folder / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (form == 4) {
        for (int i = 0; i < kOperations; ++i) {
            if (!ozmira_halvo::infra::persistence::replace_file_atomically(
                    folder / (std::to_string(i) + ".json"),
                    folder / (std::to_string(i) + ".json.tmp"), bytes,
                    ozmira_halvo::infra::persistence::FolderSync::later)) {
                state.SkipWithError("the first records failed");
                return;
            }
        }
        (void)ozmira_halvo::infra::persistence::sync_folder(folder);
    }
    std::optional<ozmira_halvo::infra::persistence::PreparedTemporary> reused;
    int n = 0;
    for (auto _ : state) {
        const int i = n++ % kOperations;
        bool ok = true;
        if (form == 0 || form == 1) {
            const fs::path target = folder / (std::to_string(i) + ".json");
            auto temporary = target;
            temporary += ".tmp";
            const auto sync = form == 0 ? ozmira_halvo::infra::persistence::FolderSync::now
                                        : ozmira_halvo::infra::persistence::FolderSync::later;
            ok = static_cast<bool>(ozmira_halvo::infra::persistence::replace_file_atomically(
                target, temporary, bytes, sync));
            if (form == 1 && n % kFolderBatch == 0)
                ok = ok && ozmira_halvo::infra::persistence::sync_folder(folder);
        } else if (form == 4) {
            using ozmira_halvo::infra::persistence::ReplaceBatch;
            const fs::path target = folder / (std::to_string(i) + ".json");
            ReplaceBatch batch(ReplaceBatch::Replaced::kept);
            ok = reused ? static_cast<bool>(batch.add(target, std::move(*reused), bytes))
                        : static_cast<bool>(batch.add(target, folder / "first.tmp", bytes));
            reused.reset();
            ok = ok && static_cast<bool>(batch.finish().front());
            if (auto replaced = batch.replaced(); !replaced.empty() && replaced.front())
                reused = std::move(replaced.front());
            if (n % kFolderBatch == 0)
                ok = ok && ozmira_halvo::infra::persistence::sync_folder(folder);
        } else if (form == 2) {
            const int fd = held[static_cast<std::size_t>(i)];
            ok =
                ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                ::fdatasync(fd) == 0;
        } else {
            ok = ::write(log, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                 ::fdatasync(log) == 0;
        }
        if (!ok) state.SkipWithError("write failed");
    }
    for (const int fd : held) ::close(fd);
    if (log >= 0) ::close(log);
    fs::remove_all(folder);
}
BENCHMARK(BM_JournalWriteForm)
    ->ArgName("form")
    ->DenseRange(0, 4)
    ->Iterations(2'000)
    ->Unit(benchmark::kMicrosecond);

void BM_OrderUpdateOverTenThousand(benchmark::State& state) {
    BenchJournal journal("update");
    for (int n = 1; n <= 10'000; ++n) {
        auto op = bench_operation(n);
        journal.set.emplace(op.identity.operation_id, std::move(op));
    }
    ozmira_shared::nats::nats_payload::Order order;
    order.contract_id = "SHFE\\ag\\202501";
    order.client_order_id = "not-journaled";
    for (auto _ : state) {
        auto reply = svc::OrderOperationJournal::apply(journal.context, journal.set,
                                                       jc::OrderUpdate{order, {"vkm", "c1", 1}});
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_OrderUpdateOverTenThousand)->Unit(benchmark::kMicrosecond);

ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput bench_audit_event(std::uint64_t n) {
    ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput input;
    input.audit_id = "bench:" + std::to_string(n);
    input.timestamp_ms = kBenchNow;
    input.action = "update";
    input.status = "working";
    input.source = "tessaro";
    input.symbol = "SHFE\\ag\\202501";
    input.client_order_id = "c" + std::to_string(n);
    return input;
}

// Recording latency while the writer appends; p50 and p99 as counters (microseconds).
void BM_AuditRecord(benchmark::State& state) {
    const fs::path folder = bench_folder("audit");
    std::vector<double> samples;
    samples.reserve(1'000'000);
    {
        auto trail = std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>();
        svc::OrderAuditPersistence persistence(trail, [] { return kBenchNow; });
        (void)persistence.hydrate(folder);
        std::uint64_t n = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(persistence.enqueue(bench_audit_event(++n)));
            samples.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        // The writer is still appending what was recorded: it ends (writing the rest) before its
        // folder is removed, or the removal races its lines.
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_AuditRecord)->Unit(benchmark::kMicrosecond);

// The peer of the audit writer: one line appended by open, write, close.
void BM_BareAppendLine(benchmark::State& state) {
    const fs::path folder = bench_folder("append");
    std::string line = *ozmira_shared::codec::write_text(
        ozmira_halvo::dtos::orders_dtos::OrderAuditEvent{1, bench_audit_event(1)});
    line.push_back('\n');
    for (auto _ : state) {
        std::ofstream out(folder / "day.jsonl", std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}
BENCHMARK(BM_BareAppendLine)->Unit(benchmark::kMicrosecond);

// A full trail as a day of order work leaves it: ten accounts, four actions, ids and texts of
// everyday lengths. The same events as a plain vector for the bare loops.
ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput trail_event(int n) {
    auto input = bench_audit_event(static_cast<std::uint64_t>(n));
    static const char* const kActions[] = {"submit", "amend", "cancel", "pause"};
    input.action = kActions[n % 4];
    input.account = "ACC" + std::to_string(n % 10);
    input.connection_id = "vkm-main";
    input.order_id = "O" + std::to_string(n);
    input.entry_point = "order_entry";
    input.request_channel = "frontend_command";
    input.qty = 1 + n % 5;
    input.price = 4321.25;
    return input;
}

struct BenchTrail {
    BenchTrail() {
        for (int n = 1; n <= 50'000; ++n) {
            auto event = trail.append(trail_event(n));
            if (event) plain.push_back(std::move(*event));
        }
    }
    ozmira_halvo::state::orders_state::OrderAuditState trail;
    std::vector<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent> plain;
};

BenchTrail& bench_trail() {
    static BenchTrail trail;
    return trail;
}

void BM_AuditSnapshotOneAccount(benchmark::State& state) {
    auto& trail = bench_trail();
    ozmira_halvo::dtos::orders_dtos::OrderAuditFilter filter;
    filter.account = "acc3";
    for (auto _ : state) {
        auto snapshot = trail.trail.snapshot(filter);
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["events"] = static_cast<double>(trail.trail.snapshot(filter).events.size());
}
BENCHMARK(BM_AuditSnapshotOneAccount)->Unit(benchmark::kMicrosecond);

// The peer: the account compared as it is stored, the matches copied into a reserved vector.
void BM_BareCopyOneAccount(benchmark::State& state) {
    auto& trail = bench_trail();
    const std::string account = "ACC3";
    for (auto _ : state) {
        std::vector<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent> out;
        out.reserve(trail.plain.size() / 10);
        for (const auto& event : trail.plain)
            if (event.input.account && *event.input.account == account) out.push_back(event);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareCopyOneAccount)->Unit(benchmark::kMicrosecond);

void BM_AuditSnapshotEverything(benchmark::State& state) {
    auto& trail = bench_trail();
    for (auto _ : state) {
        auto snapshot = trail.trail.snapshot({});
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_AuditSnapshotEverything)->Unit(benchmark::kMicrosecond);

void BM_BareCopyEverything(benchmark::State& state) {
    auto& trail = bench_trail();
    for (auto _ : state) {
        std::vector<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent> out(trail.plain);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareCopyEverything)->Unit(benchmark::kMicrosecond);

// 1,000 watching alerts of one connection and account, each armed on its own client order id.
std::vector<ozmira_halvo::domain::tessaro_dm::OrderAlert> bench_alerts() {
    namespace dm = ozmira_halvo::domain::tessaro_dm;
    std::vector<dm::OrderAlert> out;
    for (int i = 0; i < 1'000; ++i) {
        const std::string id = "C" + std::to_string(i);
        auto alert = ozmira_halvo::state::orders_state::new_order_alert(
            dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id, id, id, {},
            "ACC", "CME\\ES\\202703", "buy", "limit", 60'000, kBenchNow + i);
        alert.connection_id = "vkm-1";
        out.push_back(std::move(alert));
    }
    return out;
}

ozmira_shared::nats::nats_payload::Order bench_alert_order(bool even) {
    ozmira_shared::nats::nats_payload::Order order;
    order.connection_id = "vkm-1";
    order.trader_account = "ACC";
    order.client_order_id = "C500";
    order.order_id = "B500";
    // A status that records activity and differs from the last one: a real change each time.
    order.status = even ? ozmira_shared::nats::nats_payload::CanonicalOrderStatus::queued
                        : ozmira_shared::nats::nats_payload::CanonicalOrderStatus::part_filled;
    return order;
}

void BM_AlertOrderUpdate(benchmark::State& state) {
    ozmira_halvo::state::orders_state::OrderAlertState store;
    for (auto& alert : bench_alerts()) store.register_alert(std::move(alert));
    const auto even = bench_alert_order(true);
    const auto odd = bench_alert_order(false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto changed = store.apply_order_update(flip ? even : odd, kBenchNow);
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_AlertOrderUpdate)->Unit(benchmark::kMicrosecond);

void BM_BareAlertScan(benchmark::State& state) {
    const auto alerts = bench_alerts();
    const auto even = bench_alert_order(true);
    for (auto _ : state) {
        const auto keys = ozmira_halvo::state::orders_state::order_identity_keys(even);
        std::size_t hits = 0;
        for (const auto& alert : alerts) {
            const auto alert_keys = ozmira_halvo::state::orders_state::alert_identity_keys(alert);
            for (const auto& key : alert_keys)
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                    ++hits;
                    break;
                }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_BareAlertScan)->Unit(benchmark::kMicrosecond);

// A full store of closed alerts, the oldest dropped at each arming.
struct FullAlertStore {
    ozmira_halvo::state::orders_state::OrderAlertState store;
    std::uint64_t next = 0;

    FullAlertStore() {
        for (auto& alert : bench_alerts()) arm_and_resolve(std::move(alert));
    }
    void arm_and_resolve(ozmira_halvo::domain::tessaro_dm::OrderAlert alert) {
        const auto armed = store.register_alert(std::move(alert));
        store.resolve(armed.alert.alert_id, kBenchNow,
                      ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason::expected_status,
                      ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working);
    }
    ozmira_halvo::domain::tessaro_dm::OrderAlert fresh() {
        namespace dm = ozmira_halvo::domain::tessaro_dm;
        const std::string id = "N" + std::to_string(next);
        auto alert = ozmira_halvo::state::orders_state::new_order_alert(
            dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id, id, id, {},
            "ACC", "CME\\ES\\202703", "buy", "limit", 60'000, kBenchNow + 1'000 + next);
        alert.connection_id = "vkm-1";
        ++next;
        return alert;
    }
};

void BM_AlertArmInAFullStore(benchmark::State& state) {
    FullAlertStore full;
    for (auto _ : state) {
        full.arm_and_resolve(full.fresh());
    }
}
BENCHMARK(BM_AlertArmInAFullStore)->Unit(benchmark::kMicrosecond);

void BM_AlertArmBelowCapacity(benchmark::State& state) {
    FullAlertStore source;
    ozmira_halvo::state::orders_state::OrderAlertState store;
    std::size_t held = 0;
    for (auto _ : state) {
        if (held == 900) {
            state.PauseTiming();
            store.clear();
            held = 0;
            state.ResumeTiming();
        }
        const auto armed = store.register_alert(source.fresh());
        store.resolve(armed.alert.alert_id, kBenchNow,
                      ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason::expected_status,
                      ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working);
        ++held;
    }
}
BENCHMARK(BM_AlertArmBelowCapacity)->Unit(benchmark::kMicrosecond);

void BM_BareAlertStoreAndDrop(benchmark::State& state) {
    namespace dm = ozmira_halvo::domain::tessaro_dm;
    FullAlertStore source;
    std::unordered_map<std::string, dm::OrderAlertWithSeq> held;
    std::deque<std::string> order;
    std::uint64_t seq = 0;
    for (auto& entry : source.store.snapshot().alerts) {
        order.push_back(entry.alert.alert_id);
        held.emplace(entry.alert.alert_id, std::move(entry));
    }
    for (auto _ : state) {
        auto alert = source.fresh();
        alert.alert_id = alert.match_value;
        dm::OrderAlertWithSeq entry{++seq, std::move(alert)};
        auto stored = held.emplace(entry.alert.alert_id, entry).first;
        entry.alert.status = dm::OrderAlertStatus::resolved;
        stored->second = entry;
        order.push_back(entry.alert.alert_id);
        held.erase(order.front());
        order.pop_front();
    }
}
BENCHMARK(BM_BareAlertStoreAndDrop)->Unit(benchmark::kMicrosecond);

void BM_AlertArmBesideSnapshots(benchmark::State& state) {
    FullAlertStore full;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed))
            benchmark::DoNotOptimize(full.store.snapshot());
    });
    for (auto _ : state) {
        full.arm_and_resolve(full.fresh());
    }
    stop = true;
    writer.join();
}
BENCHMARK(BM_AlertArmBesideSnapshots)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
