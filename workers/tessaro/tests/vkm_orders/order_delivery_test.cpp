// Delivery of VKM order commands through the session gate, in-process: a worker context, the
// session's lanes with the test as their writer, and a virtual clock for the 5 s write deadline.
#include "adapters/vkm/services/orders/order_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "adapters/vkm/websocket/ws_client.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace delivery = tessaro::adapters::vkm::services::orders::order_delivery;
namespace websocket = tessaro::adapters::vkm::infra::websocket;
namespace provider_result = tessaro::adapters::vkm::state::provider_result;
namespace registry = tessaro::services::orders::operation_registry;
namespace orders = ozmira_shared::domain::orders;
using ozmira_shared::error::ApiError;
using tessaro::adapters::vkm::services::context::VkmWorkerContext;

// Without an event the key is left out entirely, not set to null, which gives the "no event" case
// below. The data is empty because these tests look only at the event, the request_guid and the
// text as a whole.
codec::Value command_with_event(std::optional<codec::Value> event) {
    codec::Value command = codec::Value::object();
    command.set("data", codec::Value::object());
    if (event) command.set("event", *event);
    command.set("request_guid", "g");
    return command;
}

// The strategy error needs the event to continue past "strategy" with a colon. Everything else,
// including a missing event or one that isn't text, gets the outright error, so there is an error
// for every command.
TEST(VkmOrderDelivery, TheFamilyOfTheEventChoosesTheError) {
    struct Case {
        const char* name;
        std::optional<codec::Value> event;
        const char* code;
        const char* word;
    } cases[] = {
        {"strategy add", codec::Value("user:trade_order:strategy:add"), "OR1103", "strategy"},
        {"outright add", codec::Value("user:trade_order:outright:add"), "OR1003", "outright"},
        {"no colon after strategy", codec::Value("user:trade_order:strategy"), "OR1003",
         "outright"},
        {"no event", std::nullopt, "OR1003", "outright"},
        {"event not text", codec::Value(7), "OR1003", "outright"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every member of the cause is filled in to show what survives: only its message, at the
        // end of the new one. Its code, key and fields are replaced or dropped.
        ApiError cause;
        cause.error_code = "MD1002";
        cause.error_msg = "cause text";
        cause.error_key = "MD1002.other";
        cause.error_fields = {{"detail", "x"}};
        const ApiError error =
            delivery::vkm_delivery_failed_error(command_with_event(c.event), cause);
        EXPECT_EQ(error.error_code, c.code);
        EXPECT_EQ(error.error_msg, std::string("failed to deliver ") + c.word +
                                       " order to VKM websocket: cause text");
        // The key is the chosen code plus a fixed suffix, so a strategy order gives
        // "OR1103.vkmDeliveryFailed".
        EXPECT_EQ(error.error_key, std::string(c.code) + ".vkmDeliveryFailed");
        EXPECT_TRUE(error.error_fields.empty());
    }
}

// The test holds the receiving end of the lanes and so plays the socket writer: a command is
// confirmed only if the test does it. The session starts unauthenticated, and each test calls
// authenticate() where it needs to.
class VkmOrderDeliveryGate : public ::testing::Test {
protected:
    VkmOrderDeliveryGate() {
        // Lets the virtual clock move on by itself, so the 5 s write deadline expires without a
        // real wait.
        clock->set_auto_advance(true);
        auto lanes = websocket::new_vkm_ws_lanes();
        // The pair is split: the first half goes to the session, which queues commands, and the
        // second stays with the test.
        context.ws_session.reset(std::move(lanes.first));
        receivers.emplace(std::move(lanes.second));
    }

    // Each call makes a new operation id, so several operations in one test have separate
    // registrations. The deadline is derived from created_ms, which is set one second back.
    std::shared_ptr<registry::OperationRecord> operation(const std::string& order_id) {
        orders::OperationIdentity identity;
        identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
        identity.owner_profile = std::string(64, 'c');
        identity.payload_hash = std::string(64, 'a');
        identity.target = {"vkm", "c1", 7};
        identity.accounts = {"A1"};
        identity.order_ids = {order_id};
        identity.action = orders::OperationAction::submit;
        identity.created_ms = tessaro::infra::time::now_unix_ms() - 1'000;
        identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
        return std::make_shared<registry::OperationRecord>(std::move(identity));
    }

    // Two results are nested here: the outer one says whether the runtime finished the coroutine,
    // the inner one is the delivery's own answer. Only the inner one is returned.
    tessaro::Result<void, ApiError> deliver(std::shared_ptr<registry::OperationRecord> record) {
        auto outcome = rt.block_on(delivery::deliver_vkm_ws_command(
            context, command_with_event(codec::Value("user:trade_order:outright:add")),
            std::move(record)));
        EXPECT_TRUE(outcome);
        return std::move(*outcome);
    }

    // Looks for the operation among the pending ones inside the with() callback and returns a
    // plain bool, so no reference to the shared state leaves the callback.
    bool registered(const std::string& operation_id) {
        return context.provider_results.with([&](provider_result::VkmProviderResult& state) {
            return state.pending.contains(operation_id);
        });
    }

    // Declared before rt because rt's initialiser reads it; members are initialised in the order
    // of declaration.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    // The context needs a callback, and this one finishes at once without doing anything.
    VkmWorkerContext context{
        [](auto, std::string, std::uint64_t) -> boost::asio::awaitable<void> { co_return; }};
    std::optional<websocket::VkmWsLaneReceivers> receivers;
};

TEST_F(VkmOrderDeliveryGate, RefusalsBeforeAndAtTheQueue) {
    // No authenticated session: the registration refuses, nothing is queued or remembered.
    auto first = operation("C1");
    auto refused = deliver(first);
    ASSERT_FALSE(refused);
    // The refusal comes from the registration, before any delivery is tried, so it has its own key
    // and not the delivery error of the order's family.
    EXPECT_EQ(refused.error().error_key, "OR0001.operationUnavailable");
    EXPECT_FALSE(registered(first->identity().operation_id));
    EXPECT_FALSE(receivers->critical.try_recv());

    // Without an operation the same gate gives the delivery error of reason 1.
    auto bare = rt.block_on(delivery::deliver_vkm_ws_command(
        context, command_with_event(codec::Value("user:trade_order:strategy:add")), nullptr));
    ASSERT_TRUE(bare);
    ASSERT_FALSE(*bare);
    EXPECT_EQ(bare->error().error_code, "OR1103");
    EXPECT_EQ(bare->error().error_msg,
              "failed to deliver strategy order to VKM websocket: failed to queue websocket "
              "command: websocket is not connected and authenticated");

    // A full lane refuses at once: the operation is rejected with the delivery error and
    // forgotten.
    context.ws_session.authenticate();
    // Fills the lane to its exact capacity while nothing is taken out, so the next command is the
    // first that can't fit.
    for (std::size_t i = 0; i < tessaro::adapters::vkm::state::websocket::kCriticalLaneCapacity;
         ++i) {
        ASSERT_TRUE(context.ws_session.offer(0, {{}, "filler", std::nullopt, 0}, std::nullopt));
    }
    auto full = operation("C2");
    auto rejected = deliver(full);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().error_msg,
              "failed to deliver outright order to VKM websocket: failed to queue websocket "
              "command: websocket command queue is full");
    EXPECT_FALSE(registered(full->identity().operation_id));
    // The test holds its own pointer to the record, so the final stage can still be read after the
    // operation has left the pending set.
    const auto receipt = full->receipt();
    EXPECT_EQ(receipt.progress.worker, orders::WorkerStage::rejected);
    ASSERT_TRUE(receipt.progress.error);
    // The receipt holds the same delivery error that the caller received, so both agree on why the
    // order failed.
    EXPECT_EQ(receipt.progress.error->error_key, "OR1003.vkmDeliveryFailed");
}

// Whether the operation is forgotten depends on how the delivery fails. A refused command never
// entered the lane, so its operation is rejected. A command that timed out is still in the lane,
// so its operation must stay known.
TEST_F(VkmOrderDeliveryGate, AnUnwrittenCommandKeepsItsOperationAndAWrittenOneIsSent) {
    context.ws_session.authenticate();

    // Nobody writes within 5 s (virtual): the delivery fails, the operation stays registered for
    // a late answer of the back end.
    auto late = operation("C1");
    auto expired = deliver(late);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().error_msg,
              "failed to deliver outright order to VKM websocket: websocket command deadline "
              "expired before acknowledgement");
    EXPECT_TRUE(registered(late->identity().operation_id));
    // The caller gets an error, yet the stage stays accepted: running out of time doesn't prove
    // that the order was refused.
    EXPECT_EQ(late->receipt().progress.worker, orders::WorkerStage::accepted);
    // The expired command is still queued. Taking it out shows that, and it also leaves the lane
    // empty, so that the next receive gets C2's command and not this one.
    auto stale = receivers->critical.try_recv();
    ASSERT_TRUE(stale);

    // A writer that confirms: the compact text arrives stamped with the session, the provider
    // hop is marked sent.
    auto sent = operation("C2");
    std::optional<tessaro::adapters::vkm::state::websocket::VkmWsCommand> written;
    // The delivery runs as a task of its own because it waits for the confirmation that this
    // coroutine sends. Awaiting it directly would leave nobody to confirm, and it would end at the
    // deadline.
    auto outcome = rt.block_on([&]() -> boost::asio::awaitable<tessaro::Result<void, ApiError>> {
        auto task = rt.spawn(delivery::deliver_vkm_ws_command(
            context, command_with_event(codec::Value("user:trade_order:outright:add")), sent));
        co_await receivers->critical.ready();
        auto taken = receivers->critical.try_recv();
        if (taken) {
            // The command moves to the outer variable so that its text and session stamp can be
            // checked after the coroutine ends. The confirmation on the next line is what lets the
            // delivery finish.
            written = std::move(*taken);
            (void)written->ack.send(tessaro::Ok);
        }
        auto joined = co_await task.join();
        if (!joined) co_return tessaro::Err(ApiError{});
        co_return std::move(*joined);
    }());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->text,
              R"({"data":{},"event":"user:trade_order:outright:add","request_guid":"g"})");
    EXPECT_TRUE(context.ws_session.check_command(*written));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    // Only the confirmed write sets this milestone.
    EXPECT_TRUE(sent->receipt().progress.milestones.provider.sent);

    // A re-authentication makes a command queued before it stale for the writer.
    context.ws_session.authenticate();
    // The command itself is unchanged since the check above. Only the session has moved on, so the
    // same stamp no longer matches.
    EXPECT_FALSE(context.ws_session.check_command(*written));
}

// Calls the two steps of a delivery separately, to fit a new authentication between them. The
// first step returns the session generation and the second must be given that same value.
TEST_F(VkmOrderDeliveryGate, AReauthenticationBetweenRegistrationAndQueueingRejectsTheOperation) {
    context.ws_session.authenticate();
    auto record = operation("C1");
    const auto command = command_with_event(codec::Value("user:trade_order:outright:add"));
    auto generation = delivery::register_vkm_delivery(context, command, record);
    ASSERT_TRUE(generation) << generation.error().error_msg;
    // The operation is already pending before anything is queued, so a refusal in the second step
    // has to undo the registration.
    EXPECT_TRUE(registered(record->identity().operation_id));

    // The session authenticates again before the command reaches the queue.
    context.ws_session.authenticate();
    // Passes the generation from before the second authentication. The queue compares it with the
    // current one and refuses, so a command registered under one session is never sent under the
    // next.
    auto outcome = rt.block_on(delivery::queue_vkm_delivery(context, command, record, *generation));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().error_msg,
              "failed to deliver outright order to VKM websocket: failed to queue websocket "
              "command: websocket command belongs to a stale session");
    // The stale command never reached the lane, so no writer can send it later. That is why the
    // operation can be forgotten and rejected here.
    EXPECT_FALSE(receivers->critical.try_recv());
    EXPECT_FALSE(registered(record->identity().operation_id));
    const auto receipt = record->receipt();
    EXPECT_EQ(receipt.progress.worker, orders::WorkerStage::rejected);
    ASSERT_TRUE(receipt.progress.error);
    EXPECT_EQ(receipt.progress.error->error_key, "OR1003.vkmDeliveryFailed");
}

// Orders delivered at once from several threads, with one writer confirming each write: every
// order is written exactly once, registered, and marked sent.
TEST(VkmOrderDeliveryConcurrency, ConcurrentOrdersAreEachWrittenOnce) {
    // Four worker threads and no virtual clock, unlike the fixture: deliveries and writer really
    // overlap.
    async::Runtime rt{{.worker_threads = 4, .blocking_threads = 1}};
    VkmWorkerContext context{
        [](auto, std::string, std::uint64_t) -> boost::asio::awaitable<void> { co_return; }};
    auto lanes = websocket::new_vkm_ws_lanes();
    context.ws_session.reset(std::move(lanes.first));
    // Authenticated before any delivery is started, since a registration without a session is
    // refused.
    context.ws_session.authenticate();

    // Fewer orders than the critical lane holds, so a slow writer never makes the queue refuse.
    constexpr std::size_t kOrders = 96;
    // The receivers and the count are parameters, not captures. The lambda is a temporary that is
    // gone while its coroutine still runs, so captures would dangle, whereas parameters live in
    // the coroutine's own frame.
    auto writer =
        rt.spawn([](websocket::VkmWsLaneReceivers receivers,
                    std::size_t count) -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> written;
            // Ends after the expected number of commands, or earlier if the lane closes and recv()
            // returns nothing. The checks below then see too few texts.
            while (written.size() < count) {
                auto command = co_await receivers.critical.recv();
                if (!command) break;
                written.push_back(command->text);
                (void)command->ack.send(tessaro::Ok);
            }
            co_return written;
        }(std::move(lanes.second), kOrders));

    std::vector<std::shared_ptr<registry::OperationRecord>> records;
    std::vector<async::TaskHandle<tessaro::Result<void, ApiError>>> deliveries;
    for (std::size_t i = 0; i < kOrders; ++i) {
        orders::OperationIdentity identity;
        identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
        identity.owner_profile = std::string(64, 'c');
        identity.payload_hash = std::string(64, 'a');
        identity.target = {"vkm", "c1", 7};
        identity.accounts = {"A1"};
        identity.order_ids = {"C" + std::to_string(i)};
        identity.action = orders::OperationAction::submit;
        identity.created_ms = tessaro::infra::time::now_unix_ms() - 1'000;
        identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
        records.push_back(std::make_shared<registry::OperationRecord>(std::move(identity)));
        codec::Value command = command_with_event(codec::Value("user:trade_order:outright:add"));
        // Replaces the fixed "g" with the operation's own id, so that each written text can be
        // traced to a single order.
        command.set("request_guid", records.back()->identity().operation_id);
        // The context is passed by reference, so it must outlive these tasks; each one is joined
        // before the checks. The command is taken by value and stays in the wrapper's frame until
        // its delivery ends.
        deliveries.push_back(
            rt.spawn([](VkmWorkerContext& ctx, codec::Value cmd,
                        std::shared_ptr<registry::OperationRecord> record)
                         -> boost::asio::awaitable<tessaro::Result<void, ApiError>> {
                co_return co_await delivery::deliver_vkm_ws_command(ctx, cmd, std::move(record));
            }(context, std::move(command), records.back())));
    }
    // Three results are nested: that of block_on, that of the joined task and that of the
    // delivery. The first two must hold before the third can be read.
    for (auto& task : deliveries) {
        auto joined = rt.block_on(task.join());
        ASSERT_TRUE(joined && *joined);
        const auto& delivered = **joined;
        EXPECT_TRUE(delivered) << delivered.error().error_msg;
    }
    // The writer stops by itself after the last confirmation, so it is joined after the deliveries
    // that wait for it.
    auto writer_joined = rt.block_on(writer.join());
    ASSERT_TRUE(writer_joined && *writer_joined);
    const std::vector<std::string>& written = **writer_joined;
    ASSERT_EQ(written.size(), kOrders);
    // The total alone would hide one order written twice and another lost, since that also makes
    // 96. Counting the texts that contain each id rules this out.
    for (const auto& record : records) {
        const auto& id = record->identity().operation_id;
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&id](const std::string& text) {
                                    return text.find(id) != std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(record->receipt().progress.milestones.provider.sent);
        // A confirmed write doesn't close the operation: it stays pending after being marked sent.
        EXPECT_TRUE(context.provider_results.with([&id](provider_result::VkmProviderResult& state) {
            return state.pending.contains(id);
        }));
    }
    // The context and the records are declared after rt, so they are destroyed before it. The
    // runtime is therefore stopped here, while they still exist.
    rt.shutdown();
}

}  // namespace
