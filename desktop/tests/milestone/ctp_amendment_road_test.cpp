// A CTP order moved by cancel and resubmit, the whole road for real: the back end in this process
// connects its CTP connection through the program's own driver, the real `tessaro` worker logs on
// to the bundled bridge stand-in playing the README's broker (tools/sim/ctp_bridge/try_it.json),
// and a day limit buy resting below the bid is moved one tick up through the order command, as
// the depth ladder's badge and the Orders panel move it (the price alone, no lots). The worker
// cancels the original at the stand-in, the update that confirms the cancellation settles the
// chain's cancel, the replacement goes out at the new price under the identity the worker
// reserved for it and works there, and the journal ends the chain "completed": one working order,
// at the new price, nothing lost and nothing doubled. After a restart over the same files the
// kept chain stays with its own orders: the new session's orders carry none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
namespace order_svc = ozmira_halvo::services::orders_services;
using Status = np::CanonicalOrderStatus;

constexpr const char* kAccount = "100001";
constexpr const char* kResting = "ctp-amend|1";

// The program's order command, as a page invokes it: the command's answer.
ozmira_shared::Result<void> order_command(MilestoneRun& run, np::OutrightOrderRequest request) {
    auto answered = run.app().runtime().block_on(
        order_svc::submit_outright_order_ops(run.app(), std::move(request), std::nullopt));
    if (!answered)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("OR0001").with_field(
            "detail", "the command's task failed: " + answered.error().detail));
    return std::move(*answered);
}

// A day limit buy of one SHFE\ag\202606 at `price`, under the client order id `id`.
np::OutrightOrderRequest limit_buy(MilestoneRun& run, double price,
                                   const std::string& id = kResting) {
    np::NewOutrightOrder add;
    add.trader_account = kAccount;
    add.exchange_name = "SHFE";
    add.contract_name = "ag";
    add.contract_date = "202606";
    add.order_type = np::OrderType::limit;
    add.time_in_force = np::TimeInForce::day;
    add.order_side = np::CanonicalOrderSide::buy;
    add.lots = 1;
    add.price1 = price;
    add.open_close = np::CanonicalOpenClose::open;
    add.hedge_flag = np::CanonicalHedgeFlag::speculate;
    add.client_order_id = id;
    add.is_fixed_price = true;
    np::OutrightOrderRequest request;
    request.connection_id = run.connection_id;
    request.routing_account = kAccount;
    request.action = np::OutrightOrderAction{add};
    return request;
}

// The resting buy moved to `price`, the price alone.
np::OutrightOrderRequest price_moved(MilestoneRun& run, double price) {
    np::AmendOutrightOrder amend;
    amend.client_order_id = kResting;
    amend.trader_account = kAccount;
    amend.price1 = price;
    np::OutrightOrderRequest request;
    request.connection_id = run.connection_id;
    request.routing_account = kAccount;
    request.action = np::OutrightOrderAction{amend};
    return request;
}

// The cached orders of the connection, waited for (at most 60 s) until `holds` says yes; the last
// ones seen otherwise.
std::vector<np::Order> cached_orders(
    MilestoneRun& run, const std::function<bool(const std::vector<np::Order>&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<np::Order> seen;
    for (;;) {
        seen.clear();
        for (const auto& entry :
             run.app().state<ozmira_halvo::state::orders_state::OrderState>()->snapshot().orders)
            if (entry.order.connection_id == run.connection_id) seen.push_back(entry.order);
        if (holds(seen) || std::chrono::steady_clock::now() >= deadline) return seen;
        std::this_thread::sleep_for(20ms);
    }
}

const np::Order* with_client_id(const std::vector<np::Order>& orders, const std::string& id) {
    const auto found = std::find_if(orders.begin(), orders.end(), [&](const np::Order& order) {
        return order.client_order_id == id;
    });
    return found == orders.end() ? nullptr : &*found;
}

// The buy at 7790, below every bid of the scenario, sent; `resting` the connection's orders once
// it works at the stand-in with its exchange id (or once a minute has passed).
void rest_the_buy(MilestoneRun& run, std::vector<np::Order>& resting) {
    auto placed = order_command(run, limit_buy(run, 7790));
    ASSERT_TRUE(placed) << ozmira_shared::error::to_debug_string(placed.error());
    resting = cached_orders(run, [](const auto& all) {
        const np::Order* order = with_client_id(all, kResting);
        return order && order->status == Status::working && order->original_order_id;
    });
}

std::vector<orders::OrderOperation> journaled(MilestoneRun& run) {
    auto listed = run.app().runtime().block_on(order_svc::submit_journal_command(
        run.app(), run.owner_profile, order_svc::journal_command::ListOperations{}));
    if (!listed || !*listed) return {};
    return std::move(**listed);
}

const orders::OrderOperation* operation(const std::vector<orders::OrderOperation>& all,
                                        const std::string& id) {
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const auto& op) { return op.identity.operation_id == id; });
    return found == all.end() ? nullptr : &*found;
}

// Main's Orders grid scrolled to its right end, as a step that read its last columns leaves it,
// once no contract cell is drawn there or a few seconds have passed ("contractDrawn").
const std::string kOrdersGridAtItsRightEnd = road_step(R"(async () => {
    const grid = document.querySelector('[data-test="orders-panel"]')
    const viewports = grid.querySelectorAll(
        '.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport')
    const drawn = () => grid.querySelector('.ag-row[row-id] .ag-cell[col-id="contract"]') !== null
    for (let tries = 0; tries < 100; tries++) {
        for (const viewport of viewports) viewport.scrollLeft = viewport.scrollWidth
        if (!drawn()) break
        await new Promise((r) => setTimeout(r, 50))
    }
    return { contractDrawn: String(drawn()) }
})");

TEST(CtpAmendmentRoad, AMovedOrderIsCancelledAtTheBrokerAndItsReplacementWorksAtTheNewPrice) {
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.sign_in_and_connect_ctp(), "");

    // A buy at 7790, below every bid of the scenario, rests at the stand-in.
    std::vector<np::Order> resting;
    ASSERT_NO_FATAL_FAILURE(rest_the_buy(run, resting));
    const np::Order* original = with_client_id(resting, kResting);
    ASSERT_TRUE(original && original->status == Status::working && original->original_order_id)
        << "the resting buy never worked with its exchange id";

    // Moved one tick up: the price alone, as on a connection that amends by cancel and resubmit.
    auto answered = order_command(run, price_moved(run, 7791));
    EXPECT_TRUE(answered) << ozmira_shared::error::to_debug_string(answered.error());

    // The chain as the journal holds it: completed, its original cancelled, the replacement known
    // by the id the worker reserved for it; its cancel and its child each accepted by the broker.
    const auto all = journaled(run);
    const auto parent = std::find_if(all.begin(), all.end(),
                                     [](const auto& op) { return op.amendment.has_value(); });
    ASSERT_NE(parent, all.end()) << "no amendment journaled";
    const orders::Amendment& chain = *parent->amendment;
    EXPECT_EQ(chain.phase, orders::AmendmentPhase::completed)
        << (chain.error ? ozmira_shared::error::to_debug_string(*chain.error) : "");
    EXPECT_TRUE(chain.original_cancelled);
    EXPECT_EQ(chain.native_ids, std::vector<std::string>{*original->original_order_id});
    ASSERT_TRUE(chain.child_native_id);
    for (const std::string* step : {&chain.cancel_operation_id, &chain.submit_operation_id}) {
        const orders::OrderOperation* op = operation(all, *step);
        ASSERT_TRUE(op) << "step " << *step << " not journaled";
        EXPECT_EQ(op->progress.provider, orders::ProviderStage::accepted)
            << op->identity.operation_id;
        EXPECT_EQ(op->account_results.at(kAccount), orders::ProviderStage::accepted);
    }

    // The book: the original cancelled, the replacement working at 7791 for the one lot, and no
    // other order of the contract working.
    const auto after = cached_orders(run, [&](const auto& orders) {
        const np::Order* child = with_client_id(orders, chain.child_id);
        const np::Order* gone = with_client_id(orders, kResting);
        return child && child->status == Status::working && gone &&
               gone->status == Status::cancelled;
    });
    const np::Order* gone = with_client_id(after, kResting);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, Status::cancelled);
    const np::Order* child = with_client_id(after, chain.child_id);
    ASSERT_TRUE(child) << "the replacement never reached the book";
    EXPECT_EQ(child->status, Status::working);
    EXPECT_EQ(child->price1, std::optional<std::string>("7791"));
    EXPECT_EQ(child->lots, std::optional<std::int32_t>(1));
    EXPECT_TRUE(child->original_order_id);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const np::Order& order) { return order.status == Status::working; }),
              1);

    // The Orders page says so, read with its grid left scrolled to its right end, as a step that
    // read the last columns leaves it: the contract is the grid's first column, so its cells are
    // not drawn until the page script brings them into view.
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");
    auto shown =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7791"), 120s);
    ASSERT_TRUE(shown) << shown.error();
    auto scrolled = run.in_window("main", kOrdersGridAtItsRightEnd, 60s);
    ASSERT_TRUE(scrolled) << scrolled.error();
    ASSERT_EQ(scrolled->at("contractDrawn"), "false")
        << "the grid shows its first and last columns at once: nothing here needs scrolling";
    auto amendment = run.in_window(
        "main", order_amendment_script("SHFE\\ag\\202606", "Amendment accepted"), 120s);
    ASSERT_TRUE(amendment) << amendment.error();
}

// The program restarted over the files of a run whose resting buy was moved a tick: the chain is
// kept in the journal, while the broker gives the new run's login a session of its own and its
// orders numbers the day has not seen, and reports the day's earlier orders as it keeps them. The
// new session's orders are their own: none carries the kept chain, in the order book or on the
// Orders page.
TEST(CtpAmendmentRoad, AfterARestartTheNewSessionsOrdersCarryNoneOfTheKeptChain) {
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    ozmira_desktop_test::TempDir home;
    std::vector<std::string> chain_ids;
    std::string connection_id;
    {
        MilestoneOptions options;
        options.home = home.path();
        MilestoneRun run(std::move(options));
        connection_id = run.connection_id;
        if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(run.failure(), "");
        ASSERT_EQ(run.sign_in_and_connect_ctp(), "");
        std::vector<np::Order> resting;
        ASSERT_NO_FATAL_FAILURE(rest_the_buy(run, resting));
        const np::Order* original = with_client_id(resting, kResting);
        ASSERT_TRUE(original && original->original_order_id) << "the resting buy never worked";
        auto answered = order_command(run, price_moved(run, 7791));
        ASSERT_TRUE(answered) << ozmira_shared::error::to_debug_string(answered.error());
        const auto all = journaled(run);
        const auto parent = std::find_if(all.begin(), all.end(),
                                         [](const auto& op) { return op.amendment.has_value(); });
        ASSERT_NE(parent, all.end()) << "no amendment journaled";
        ASSERT_EQ(parent->amendment->phase, orders::AmendmentPhase::completed);
        ASSERT_TRUE(parent->amendment->child_native_id);
        chain_ids = parent->amendment->native_ids;
        chain_ids.push_back(*parent->amendment->child_native_id);
    }

    MilestoneOptions options;
    options.home = home.path();
    options.connection_id = connection_id;
    MilestoneRun run(std::move(options));
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.sign_in_and_connect_ctp(), "");
    // The kept chain is the journal's still.
    const auto kept = journaled(run);
    ASSERT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& op) {
        return op.amendment.has_value();
    })) << "the restart lost the chain";
    // Two new buys, as many as the kept chain has orders: one below every bid, which rests, and
    // one above every ask, which fills at once (an order that ends, as a chain's replacement may).
    struct Placed {
        std::string id;
        double price;
        Status status;
        const char* shown;
    };
    const std::vector<Placed> placed{{"ctp-restart|1", 7789, Status::working, "Working"},
                                     {"ctp-restart|2", 7810, Status::filled, "Filled"}};
    for (const auto& order : placed) {
        auto sent = order_command(run, limit_buy(run, order.price, order.id));
        ASSERT_TRUE(sent) << ozmira_shared::error::to_debug_string(sent.error());
    }
    const auto settled = [&](const std::vector<np::Order>& all) {
        return std::all_of(placed.begin(), placed.end(), [&](const Placed& order) {
            const np::Order* found = with_client_id(all, order.id);
            return found && found->status == order.status && found->original_order_id;
        });
    };
    const auto book = cached_orders(run, settled);
    ASSERT_TRUE(settled(book)) << "the new buys never worked or filled with their exchange ids";
    for (const auto& order : placed) {
        const np::Order* found = with_client_id(book, order.id);
        EXPECT_EQ(std::count(chain_ids.begin(), chain_ids.end(), *found->original_order_id), 0)
            << order.id << " took the id " << *found->original_order_id << " of a kept order";
    }

    // The Orders page: both new orders as the broker left them, neither with an amendment.
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");
    for (const auto& order : placed) {
        auto shown = run.in_window("main",
                                   order_row_script("SHFE\\ag\\202606", order.shown,
                                                    std::to_string(static_cast<int>(order.price))),
                                   120s);
        ASSERT_TRUE(shown) << shown.error();
    }
    auto rows = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"price", "status", "amendment"}), 60s);
    ASSERT_TRUE(rows) << rows.error();
    const auto shown = grid_rows_of(rows->at("rows"));
    // Beside them the day's earlier orders as the broker reports them after the login: the moved
    // buy cancelled at 7790 and its replacement working at 7791.
    std::multiset<std::string> seen;
    for (const auto& row : shown) seen.insert(row.at("price") + " " + row.at("status"));
    EXPECT_EQ(seen, (std::multiset<std::string>{"7789 Working", "7790 Cancelled", "7791 Working",
                                                "7810 Filled"}))
        << rows->at("rows");
    for (const auto& row : shown) EXPECT_EQ(row.at("amendment"), "") << rows->at("rows");
    for (const auto& entry :
         run.app().state<ozmira_halvo::state::orders_state::OrderState>()->snapshot().orders)
        EXPECT_FALSE(entry.amendment)
            << entry.order.client_order_id.value_or("") << " carries " << entry.amendment->chain_id;
}

}  // namespace
}  // namespace ozmira_milestone_test
