// What the page tests of a user's roads share: a simulator as a program of its own (the VKM or the
// CQG one, started with a scenario file as a person starts it, and killed as a crashed broker is),
// and the scripts that drive Main's page as a user does: the adapter card (its add dialog for a
// VKM or a CQG adapter, a connection row's status), Main's notifications kept as they are shown
// (a step fails on an error notification the test did not expect), the Dashboard's tabs, the
// Order Entry ticket, the Trade Fills and Orders grids and the Orders panel's import. The WebKit
// tests' pop-up roads run them too, in the program's own windows.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "program_runner.hpp"

namespace ozmira_milestone_test {

class MilestoneRun;

// The README's VKM contract, which the CTP stand-in's scenario lists too.
inline const std::string kReadmeAg = "SHFE\\ag\\202606";

// A simulator program (`program`: OZMIRA_VKM_SIM_PROGRAM or OZMIRA_CQG_SIM_PROGRAM), serving until
// it is killed or the object goes.
class SimProcess {
public:
    explicit SimProcess(std::filesystem::path program) : program_(std::move(program)) {}
    // Starts it with `scenario`; empty once it listens, else what went wrong.
    std::string start(const std::filesystem::path& scenario);
    // Starts it with `scenario`, which listens on the fixed `port` (a README's, which a trader
    // types in: the tests' own in their network namespace, and one another program on the machine
    // may hold where they run without one): waits up to five minutes for the port, and says who
    // holds it when it stays taken.
    std::string start_on_fixed_port(const std::filesystem::path& scenario, std::uint16_t port);
    // Writes `scenario_json` into a folder of its own and starts it with that file.
    std::string start_with(const std::string& scenario_json);
    std::uint16_t port() const { return port_; }
    bool kill();

private:
    std::filesystem::path program_;
    ozmira_desktop_test::TempDir folder_;
    std::optional<ozmira_shared::platform::process::Child> child_;
    ozmira_shared::platform::process::UniqueFd input_;
    std::uint16_t port_ = 0;
};

// Kills with SIGKILL the broker worker this process started for `connection_id`, as a worker that
// crashes dies; empty once the signal went, else what went wrong.
std::string kill_broker_worker(const std::string& connection_id);

// The text of a README scenario file (a simulator's try_it.json) listening on a free port of its
// own instead of the README's fixed one, and keeping no certificate file: for a test that needs the
// README's broker but not its port.
std::string try_it_on_a_free_port(const std::filesystem::path& scenario);

// A JSON text literal of `text`, for splicing into a page script.
std::string page_json_text(const std::string& text);

// Lines of a page step with `name` (a workspace's id) and `until` in scope: the workspace dialog
// opened from Main's header, `name` created there unless it is listed, and chosen; Switch
// pressed, the page marked (`window.__beforeSwitch`) just before, so that its reload can be told.
std::string workspace_switch_lines();

// A page script's helper (JS text to splice before its use): `sweepGrid(root)` moves every grid
// under `root` on across by half its width, and back to its left end from the right one. A grid
// draws only the columns in view, so a script that looks between steps sees each column drawn in
// turn, wherever an earlier step left the grid scrolled.
extern const char* const kGridSweep;

// Every helper script below is one step of a road: it keeps each notification the page shows, as
// the trader reads it ("title: text"), and fails, naming it, on an error notification shown before
// or during the step that the test did not expect (`expect_error_notice_script`).
// `road_step` makes any page script such a step (an async function's text).
std::string road_step(const std::string& script);

// From now on an error notification whose "title: text" matches the regular expression `pattern`
// is expected: no step fails on it, until `take_error_notice_script` takes one.
std::string expect_error_notice_script(const std::string& pattern);

// Waits up to a minute for an error notification that matches `pattern`, takes it and the
// expectation of the pattern, and answers it ("notice").
std::string take_error_notice_script(const std::string& pattern);

// A step that only checks: fails on an error notification not taken so far (the end of a road).
std::string road_notices_script();

// The adapter card's helpers in the page (the body of an async function): `sleep(ms)`,
// `found(selector, test)` waits for an element, `enabled(el)`, `typeInto(field, value)` types into
// a field of the add dialog as a user does, `openCard()` opens the card from Main's sidebar,
// `chooseType(label)` picks the adapter type in the add dialog, `addVkm(id, name, port)` fills in
// and saves it for a VKM adapter (user "trader", password "s3cret", both endpoints 127.0.0.1 and
// `port`), `addCqg({id, name, username, password, host, port})` for a CQG adapter (waiting for the
// dialog to close), `addCtp(id)` for the README's CTP adapter (the connection id `id`, else
// "ctp1"; the SimNow broker, its notice accepted), `row(id)`, `notices()`, `connectRow(id)`
// (selects the row, presses Connect and answers the status once it reads Connected),
// `productsRead(id, text)` (answers once the row's Products column reads `text`),
// `disconnectRow(id)` (selects the row, presses Disconnect and answers the status once it reads
// Disconnected) and `loadProducts(id)` (selects the row, presses Load Products and answers once
// its Products column reads Ready), and the README's VKM and CQG adapters for a simulator on
// `port`, saved: `addVkmSim(id, port)`, `addCqgSim(id, port)`.
std::string adapter_card_script(const std::string& body);

// The README's connection ids with the test process's id, which no other program's workers hold.
struct RunConnectionIds {
    std::string vkm = "vkm1-" + std::to_string(::getpid());
    std::string cqg = "cqg1-" + std::to_string(::getpid());
    std::string ctp = "ctp1-" + std::to_string(::getpid());
};

// An adapter card script (`adapter_card_script`) with the ids as `vkm`, `cqg` and `ctp`.
std::string card_with_ids(const RunConnectionIds& ids, const std::string& body);

// The README's adapters added in the card under the ids of `ids` and connected, in the order of
// `kinds` (each "vkm", "cqg" or "ctp"; VKM's and CQG's simulators on 127.0.0.1 at `vkm_port` and
// `cqg_port`), each one's products loaded at its Connect (Products Ready) before the next is added.
std::string add_and_connect_script(const RunConnectionIds& ids,
                                   const std::vector<std::string>& kinds,
                                   std::uint16_t vkm_port = 0, std::uint16_t cqg_port = 0);

// The monitoring pages' helpers (the body of an async function): `sleep(ms)`, `found(selector,
// test, scrolled)` waits up to a minute for an element (`scrolled`: the grids scrolled to their
// right end on every try, since a grid draws only the columns in view and may draw them again),
// `played()` whether the page fetched the monitoring alert sound.
std::string monitor_page_script(const std::string& body);

// One fill of account A1 as the VKM broker pushes it (SHFE\ag\202501, bought, 2 lots at `price`,
// at `filled_time`).
std::string vkm_fill_frame(const std::string& fill_id, const std::string& price,
                           const std::string& filled_time = "09:00:00");

// Opens the adapter card from Main's menu and answers the status column of the connection's row
// once it shows `status` ("" for any but Connected), as its two lines joined by a blank.
std::string card_row_script(const std::string& connection_id, const std::string& status);

// Main's page keeps every notification it shows (title: text), so that one closing by itself is
// still read (every road step keeps them as well).
extern const std::string kKeepShownNotices;

// The kept notifications that say a connection was lost, once there is one.
extern const char* const kFirstLostNotice;

// Shows Main's Dashboard and brings its tab `title` forward until `selector` is drawn (a page the
// sidebar does not show keeps its panels in the document, at no size).
std::string dashboard_tab_script(const std::string& title, const std::string& selector);

// The order entry ticket's helpers in the page (the body of an async function): `sleep(ms)`,
// `until(what, find)` waits for `find()` to give something, `panel` the ticket (waited for),
// `input(test)` its field, `type(test, value)` types into it as a user does, `choose(test, label)`
// picks an option of its drop-down and `shown(test)` the option a drop-down shows.
std::string order_ticket_script(const std::string& body);

// The README's order in the ticket: `account` chosen, `instrument` typed, Limit and Day as they
// come, `price` entered, Buy; Buy pressed and the order confirmed. With `quote`, first waits for
// the ticket to show the instrument's price. Answers the ticket's choices as they were sent
// ("type", "tif"), the caption of the button pressed ("caption") and the price line ("quote",
// empty without `quote`).
std::string ticket_order_script(const std::string& account, const std::string& instrument,
                                const std::string& price, bool quote = false);

// Brings Main's "Positions" tab forward and answers its first row once the grid shows one whose
// buys are `buys`: the product and the buys as shown.
std::string position_row_script(const std::string& buys);

// The fills grid's contract column of its first row, brought into view ("contract").
extern const std::string kFillContract;

// Brings Main's "Orders" tab forward, waits for an order of `contract` whose status is `status`
// and whose Cancel button is offered, presses it and confirms, and answers once that row's status
// reads "Cancelled" ("before": the status seen first, "after").
std::string cancel_order_row_script(const std::string& contract, const std::string& status);

// The Watchlist's helpers (the body of an async function): `sleep`, `until(what, find)`, `panel`
// (the Dashboard and its Watchlist tab shown until the Watchlist is drawn), `rowOf(symbol)`, its
// grid's row, and `cellOf(symbol, col)`, a cell of it.
std::string watchlist_script(const std::string& body);

// Shows Main's Dashboard, adds `instrument` to its Watchlist as a user does (typed into the
// picker and chosen) and answers its row once it shows a bid and an ask ("bid", "ask", "last",
// "bidSize", "askSize" as drawn). With `moving`, waits on until the bid or the ask has changed
// and answers the row then ("firstBid", "firstAsk" as first seen).
std::string watchlist_row_script(const std::string& instrument, bool moving = false);

// As watchlist_row_script, answering once the row is drawn, with no price waited for ("rows":
// every row's id, in order, joined by " | ").
std::string watchlist_add_script(const std::string& instrument);

// The Watchlist's row of `instrument` once its bid and ask pass `test` (a script expression over
// `bid` and `ask`, the cells' texts), answering them ("bid", "ask").
std::string watchlist_row_until_script(const std::string& instrument, const std::string& test);

// The Watchlist's row of `instrument` right-clicked and its menu's `action` chosen (the entry's
// key, "watchlist-market-depth" say) once it is offered; answers the entry's label ("label").
std::string watchlist_row_action_script(const std::string& instrument, const std::string& action);

// The Watchlist's cell of `instrument` in column `col` (a col-id), the grid scrolled across until
// it is drawn, once it reads `expected` ("text"; the text it last read when it never does).
std::string watchlist_cell_script(const std::string& instrument, const std::string& col,
                                  const std::string& expected);

// The Market Depth ladder's helpers (the body of an async function): `sleep(ms)`, `until(what,
// find)` waits for `find()` to give something, `panel` the ladder (Market Depth opened from
// Main's sidebar), `row(price)`, `cell(price, column)`, `side(column)` the levels of the 'bid' or
// 'ask' side ("price size" each, best first), `badges()` with the price of each,
// `confirmed(press)` presses and answers the confirmation that follows, giving its text.
std::string ladder_script(const std::string& body);

// The ladder (`ladder_script`) of `instrument`, typed into its field once its account is chosen,
// centred once it has its price column: answers once it shows a bid and an ask size, "account" as
// chosen, "bids" and "asks" as "price size" per level, best first, joined by ", ", and whether
// the best-price buttons are offered ("buyAsk", "sellBid": "true" or "false").
std::string ladder_levels_script(const std::string& instrument);

// The ladder (`ladder_script`) once it shows `instrument` and routes through `router`: its account,
// router and the router's note ("Auto linked", "Select router") as shown ("account", "router",
// "note"), or as last seen after 30 s when the router never reads `router`.
std::string ladder_route_script(const std::string& instrument, const std::string& router);

// The ladder (`ladder_script`) centred once it has its price column, and the Bid cell of the row
// priced `price` clicked once it is drawn (again, as a trader clicks again, when a row the grid
// was letting go took the click and placed nothing) and the order confirmed: answers the
// confirmation's text ("confirmation").
std::string ladder_bid_script(double price);

// The order of `contract` at `price` as the back end holds it once its broker has answered it
// (working, part filled, filled, rejected or cancelled), waited for up to a minute: its connection,
// status and account ("connection", "status", "account"). With `status` named, once it reads that
// status: a broker may report an order working before its fill.
std::string answered_order_script(const std::string& contract, double price,
                                  const std::string& status = "");

// A click on the Watchlist's row of `instrument` (its instrument cell), as a trader makes it.
std::string watchlist_row_click_script(const std::string& instrument);

// Main's footer: the window made to follow the link group labelled "Group A"; answers the
// footer's choice as shown ("shown").
extern const char* const kMainInLinkGroupA;

// The labels of the program's windows that begin with `prefix`, as the shell holds them now.
std::vector<std::string> window_labels(MilestoneRun& run, const std::string& prefix);

// A market depth pop-up's page (`MilestoneRun::in_window`): answers its dock tab's title once one
// is drawn ("tab"), the dock component its panel is ("panel": "dompanel" for the depth ladder,
// built or not), whether this build has that component ("built") and the panel's text ("text").
extern const char* const kMarketDepthPopUp;

// Brings Main's tab `title` forward and answers the rows of the grid in `[data-test="<panel>"]`
// once every row shows each of `columns` (col-ids), the grid scrolled until each has been drawn
// and then back to its left end: "rows", the JSON text of an array of objects, each the row's
// "id", its place in the grid's order ("index") and its cells' texts by col-id (read with
// `grid_rows_of`).
std::string grid_rows_script(const std::string& title, const std::string& panel,
                             const std::vector<std::string>& columns);

// The rows a `grid_rows_script` answered; none when its text does not read.
std::vector<std::map<std::string, std::string>> grid_rows_of(const std::string& rows);

// The strategy mode of the order entry ticket: `account` chosen, Strategy chosen, the strategy
// contract `strategy` picked from its list, Limit and Day as they come, `price` entered, Buy;
// Buy pressed and the order confirmed. Answers the legs as the ticket lists them ("legs") and the
// confirmation's text ("confirmation").
std::string strategy_ticket_script(const std::string& account, const std::string& strategy,
                                   const std::string& price);

// Brings Main's "Orders" tab forward and answers once an order whose contract cell holds
// `contract` shows `status` and, unless `price` is empty, the price `price` ("price", and "rows":
// every row's contract, status and price).
std::string order_row_script(const std::string& contract, const std::string& status,
                             const std::string& price);

// Brings Main's "Orders" tab forward and answers once an order whose contract cell holds
// `contract` reads `phase` at the start of its Amendment column, before the order it links to
// ("status": that order's status).
std::string order_amendment_script(const std::string& contract, const std::string& phase);

// As order_row_script for an order with an Edit button: presses Edit, enters `price` in the edit
// dialog, presses Amend and confirms. Answers the dialog's note that the amendment creates a new
// order ("warned", empty without one), the order it names ("heading") and the confirmation's text
// ("confirmation").
std::string edit_order_row_script(const std::string& contract, const std::string& status,
                                  const std::string& price);

// As order_row_script for an order offering `action` ("pause", "resume", "cancel"): presses it,
// confirms when `confirmed` (a pause or resume asks nothing), and answers once the row's status
// reads `after` ("before", "after").
std::string order_row_action_script(const std::string& contract, const std::string& status,
                                    const std::string& action, bool confirmed,
                                    const std::string& after);

// As order_row_action_script's confirmed cancel of the order of `contract` in `status` at `price`,
// for a connection that has only just logged on: until the worker has read the broker's orders,
// it refuses a cancel as one whose route is not known yet (OR2104), and the trader presses Cancel
// again. Each such refusal is taken; answers once the row reads Cancelled ("before", "after",
// "refusals": how many were refused first).
std::string cancel_order_row_once_routed_script(const std::string& contract,
                                                const std::string& status,
                                                const std::string& price);

// A script over the Settlement Statements page's helpers (`found(what, find)` with a deadline,
// `one`, `textOf`, `entry(title)` for a sidebar entry) around `body`.
std::string settlement_script(const std::string& body);

// Opens Settlement Statements, picks the account `label`, reads its statement and readiness,
// ticks the review and acknowledges, and answers once the page reads the account ready
// ("statement", "readiness" before, "disabledBefore" of the button, "ready", "day").
std::string settlement_confirm_script(const std::string& label);

// Brings Main's "Trade Fills" tab forward and answers once the grid shows exactly the fills
// `expected` (the rows' prices, sorted, comma-separated; empty for none): one row per fill.
// Answers the number of rows ("rows") and the prices ("prices").
std::string fills_rows_script(const std::string& expected);

// As fills_rows_script, once the prices match the regular expression `pattern` (whole, say
// "^78\\d\\d$" for one fill at a price the test cannot know to the tick).
std::string fills_rows_matching_script(const std::string& pattern);

// A page step whose body waits as a road's steps wait: `sleep(ms)`, and `until(what, find)`, which
// waits up to a minute for `find()` to give something, else fails naming `what` and what the
// body's own `seen()` shows of the page (the body defines `seen`).
std::string waiting_step(const std::string& body);

// A waiting step over the Spreader Builder in Main's page, opened from the sidebar as the README
// says: `panel()`, its rows' names (`names()`: sorted, joined by ","), `rowOf(name)`,
// `cellOf(name, col)`, `cellText(name, col)` (the grid scrolled across until it draws the cell),
// `button(test)` and `press(test)` (once the button is offered).
std::string spreader_step(const std::string& body);

// A waiting step over the strategy contract editor's page, as the README has a trader fill it:
// `editor` once it is ready, `form`, `type(test, value)` into a field, `choose(leg, test, value)`
// a leg's Product or Contract from the box's list (answering the choices it offered, joined by
// ","), and `send()`, which presses the form's button once the step has answered (the window
// closes itself once the change is committed).
std::string strategy_editor_step(const std::string& body);

// The window of `prefix` opened since `known` was read; empty when none opened within a minute.
std::string window_opened_since(MilestoneRun& run, const std::string& prefix,
                                const std::vector<std::string>& known);

// Opens the import from the shown Orders panel (Import Orders), picks the file `name` as the file
// chooser hands it to the page (Choose CSV File), answers the name the dialog shows, each row's
// status once the `rows` rows are checked and the notices above them; with `names_again` the
// same text is then picked again under that name and its rows' statuses answered too. With
// `until_ready`, a file whose rows are not all Ready is picked again (as "2-<name>", "3-<name>",
// ...) every half second for up to a minute, as a trader tries again, and the last one is
// answered. Then it sends (Send Orders), confirms where the page asks, and answers each row's
// status once none is still waiting or being sent.
std::string import_script(const std::string& csv, const std::string& name, std::size_t rows,
                          const std::string& names_again = "", bool until_ready = false);

// A script for the Login page (`MilestoneRun::in_page`): types the user name, then (once the page
// has reacted to the name) the password, submits, and answers the text of the error line, or
// "none" once `done` holds. Types again while the page's own preferences answer may still
// overwrite the fields.
std::string sign_in_script(const std::string& user, const std::string& password,
                           const std::string& done);
}  // namespace ozmira_milestone_test
