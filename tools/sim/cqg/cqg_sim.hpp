// The CQG WebAPI server stand-in: a websocket server on a free loopback port, over TLS (wss, with
// a certificate of its own test authority) or plain (ws). Every binary frame a client sends is
// decoded as a ClientMsg with the codec's test-only direction and logged; a scenario answers it:
// an ordered list of rules per connection, each matching a client message by the kind of its first
// element and optionally its request id, and answering with server messages (encoded by the same
// test-only side), raw bytes or transport events, at once or after a delay on the simulator's
// clock; a timeline sends without a match. Answers are data, so a test of any CQG feature brings
// scenarios, not simulator code. Not shipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/cqg/webapi/messages/envelopes.hpp"
#include "sim_certificate.hpp"

namespace ozmira_shared::async {
class Clock;
class WallClock;
}  // namespace ozmira_shared::async

namespace ozmira_sim::cqg {

namespace webapi = tessaro::adapters::cqg::webapi;
using SimClock = ozmira_shared::async::Clock;
using SimTime = std::chrono::steady_clock::time_point;

// What a client message carries first, in the envelope's field order.
enum class SimClientKind {
    information_request,
    trade_subscription,
    order_request,
    market_data_subscription,
    logon,
    logoff,
    ping,
    pong,
    empty,  // nothing at all
};

// "information_request", "logon", ... (the envelope's field names, singular); nullopt for a name
// that is none of them.
std::string_view sim_client_kind_name(SimClientKind kind);
std::optional<SimClientKind> sim_client_kind_named(std::string_view name);

// The kind of a message's first element and that element's request id, when it has one (an
// information request's or trade subscription's `id`, an order request's or market-data
// subscription's `request_id`).
struct SimClientHead {
    SimClientKind kind = SimClientKind::empty;
    std::optional<std::uint64_t> request_id;
};
SimClientHead sim_client_head(const webapi::ClientMsg& message);

// What the simulator can do on a connection.
struct SimSend {  // a binary frame holding the message
    webapi::ServerMsg message;
};
struct SimSendBytes {  // a binary frame of exactly these bytes (an undecodable one, say)
    std::vector<std::byte> bytes;
};
struct SimSendText {  // a text frame
    std::string text;
};
struct SimWsPing {  // a websocket ping (the client's stream answers it with a pong)
    std::string payload;
};
struct SimClose {                       // a close frame, then the connection ends
    std::optional<std::uint16_t> code;  // none: a close frame without payload
    std::string reason;                 // sent only with a code
};
struct SimDrop {};         // the TCP connection reset, no close frame
struct SimSilence {};      // nothing more is sent on it, not even what is queued (a drop still is)
struct SimStopReading {};  // nothing more is read from it (the client's writes back up)
using SimDeed = std::variant<SimSend, SimSendBytes, SimSendText, SimWsPing, SimClose, SimDrop,
                             SimSilence, SimStopReading>;

// One deed, carried out `delay` after its start (a rule's match, a connection's opening): the
// deeds of one answer or timeline are carried out in order, each not before its own delay.
struct SimAction {
    SimDeed deed;
    std::chrono::milliseconds delay{0};
};

// Answers the first message of `kind` (and `request_id`, when given) that reaches it, at most
// `times` times on a connection (any number when unset). A connection's rules are tried in order;
// the first that matches answers, and a message no rule matches is answered by nothing.
struct SimRule {
    SimClientKind kind = SimClientKind::logon;
    std::optional<std::uint64_t> request_id;
    std::optional<std::size_t> times;
    std::vector<SimAction> answers;
};

// CQG's symbol tree, answering the symbol list and category list requests no rule answers: the
// symbols under a category ("category:<id>") or under a parent symbol ("parent:<id>"), and the
// categories of a category list request ("categories", or "categories:<id>" for one naming a
// parent category), sent under the request's id over `reports` messages of one report each, the
// last one marked complete (the others not). A node the tree does not hold is answered with
// status 104.
struct SimSymbolNode {
    std::vector<webapi::Symbol> symbols;
    std::size_t reports = 1;
    std::vector<webapi::SymbolCategory> categories = {};  // a "categories" node's
    // Sent on the same cue before the node's reports: prices, order statuses, a user message.
    std::vector<webapi::ServerMsg> before = {};
    // The last report leaves its completeness unset, which CQG's clients read as complete.
    bool last_unmarked = false;
    // Nothing is answered (the messages of `before` still go): the request waits for its deadline.
    bool quiet = false;
};
using SimSymbolTree = std::map<std::string, SimSymbolNode>;

// CQG's answers to the new orders of the order requests no rule answers, built from each order
// as it arrived: the simulator's i-th new order (from 0, counted over all its connections while it
// runs, as its book is) plays outcomes[i] of its connection's play, the last entry playing for
// every later one; so a client that logs on again (a reconnection, the program started again)
// goes on where the play stood, and a play of one outcome gives every order that one. `work` and
// `fill` answer with an order status "in transit" (transaction 1) and then one "working"
// (transaction 3, the placement acknowledged); `fill` then adds one "filled" with a fill
// transaction (11) holding one trade of the order's whole quantity at its limit price, which the
// status gives as its average fill price. `reject` answers with an order request reject of
// `reject_code` and `reject_text` under the request's id. Orders are numbered over all the
// simulator's connections (n from 0, a rejected one included): the order and chain ids are
// "SIM-O-<n>" and "SIM-CH-<n>", the trade's ids "SIM-T-<n>" and "SIM-M-<n>". A `work` order rests
// until cancelled, from whichever connection: the play answers its cancel with "in cancel"
// (transaction 5) and "cancelled" (order status 7, transaction 6), its modify with "in modify"
// (order status 6, transaction 8) and "working" again (transaction 9) at the modify's prices and
// quantity; the cancel or modify of an order that is not working (a filled or cancelled one, an
// unknown id, another account's) gets an order request reject of `reject_code`. A new order for a
// contract id the connection's contract metadata and symbol resolutions do not hold is refused the
// same way ("unknown contract <id>") and plays no outcome. Every status carries its submission and
// status times, the lots filled and those remaining (none once the order is filled or cancelled);
// every transaction and trade is stamped with the wall clock's time. The simulator keeps every
// order the play answered, as CQG keeps the trading day's: on a connection with an order play, a
// trade subscription to the orders scope (1) that no rule answers is answered with its status (code
// 0), a snapshot of the orders of the accounts it names (all when it names none), each as its last
// status stood, at that status's own times (is_snapshot set, the subscription's id named), with its
// fill transactions and its last one and its contract's metadata (from the script's contract
// metadata or symbol resolutions, where either holds it), and then the snapshot's completion for
// scope 1; so a client logging on again shows the working orders, the ended ones and the day's
// fills.
enum class SimOrderOutcome { work, fill, reject };
struct SimOrderPlay {
    std::vector<SimOrderOutcome> outcomes = {SimOrderOutcome::work};
    // The trade's price_correct is the order's scaled limit price times this.
    double price_scale = 1.0;
    // The trade's trade date (YYYYMMDD); without one, the UTC day the trade is stamped on, as CQG
    // dates a trade by the trading day it happened on.
    std::optional<std::int64_t> trade_date = std::nullopt;
    std::uint32_t reject_code = 1;
    std::string reject_text = "order rejected by the simulator";
};

// CQG's symbol resolution, answering the symbol resolution requests no rule answers: a requested
// symbol held here is answered under the request's id with that contract's metadata, any other
// with status 104.
using SimSymbolResolutions = std::map<std::string, webapi::ContractMetadata>;

// CQG's contract metadata, answering the contract metadata requests no rule answers: a requested
// contract id held here is answered under the request's id with that metadata, any other with
// status 104.
using SimContractMetadata = std::map<std::uint32_t, webapi::ContractMetadata>;

struct SimConnectionScript {
    std::vector<SimRule> rules;
    std::vector<SimAction> timeline;  // from the websocket's opening, without any match
    std::optional<SimSymbolTree> symbol_tree = std::nullopt;
    std::optional<SimOrderPlay> orders = std::nullopt;
    std::optional<SimSymbolResolutions> symbol_resolutions = std::nullopt;
    std::optional<SimContractMetadata> contract_metadata = std::nullopt;
};

// Connection i (in the order they are accepted, from 0) plays connections[i], the last entry
// playing for every later one; with no entry a connection is only logged.
struct SimScenario {
    std::vector<SimConnectionScript> connections;
};

// An account a scripted logon reports.
struct SimLogonAccount {
    std::int32_t id = 0;
    std::string number;
    bool cleared_by_statements = false;
};

// Every connection logs on (session token `token`) and answers the accounts request (id 1) with
// `accounts`: the session most CQG worker tests and benchmarks start from.
SimScenario logon_scenario(const std::string& token, const std::vector<SimLogonAccount>& accounts);

// A contract a market-data session knows: the symbol that resolves to it, its metadata, and the
// snapshot each subscription to it is answered with.
struct SimMarketContract {
    std::string symbol;
    webapi::ContractMetadata metadata;
    webapi::RealTimeMarketData snapshot;
};

// logon_scenario's session whose symbol resolution knows `contracts` and which answers every
// market-data subscription message with a status 0 (level 3) for each of them, then their
// snapshots. The updates after that are the test's to push.
SimScenario market_data_scenario(const std::string& token,
                                 const std::vector<SimLogonAccount>& accounts,
                                 const std::vector<SimMarketContract>& contracts);

// A frame a client sent, as it arrived (on the simulator's clock).
struct SimClientFrame {
    std::size_t connection = 0;
    SimTime arrived{};
    bool binary = true;
    std::vector<std::byte> bytes;
    std::optional<webapi::ClientMsg> message;  // decoded; unset for a text or undecodable frame
    std::string error;                         // why not, then
    std::optional<std::size_t> rule;           // the index of the rule that answered it
};

struct SimOptions {
    bool tls = true;
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
    // The clock of every delay, timeline and arrival instant; null for the steady clock. A test's
    // VirtualClock moves delayed answers only when the test advances it.
    std::shared_ptr<SimClock> clock;
    // The time order statuses, transactions and trades are stamped with; null for the system's.
    std::shared_ptr<ozmira_shared::async::WallClock> wall_clock;
    // Called on the simulator's thread with every frame as it is logged (the program's log file).
    std::function<void(const SimClientFrame&)> on_client_frame;
};

class CqgSim {
public:
    explicit CqgSim(SimScenario scenario, SimOptions options = {});
    ~CqgSim();
    CqgSim(const CqgSim&) = delete;
    CqgSim& operator=(const CqgSim&) = delete;

    std::uint16_t port() const;
    // "wss://localhost:<port>" (the name its certificate holds), or "ws://127.0.0.1:<port>".
    std::string url() const;
    // The test authority (trusted through SSL_CERT_FILE) and the server certificate it signed.
    const SimAuthority& certificates() const;

    // Connections accepted from now on play this scenario, counted from the first ever accepted.
    void set_scenario(SimScenario scenario);
    // Carries out `actions` on every open connection, their delays counted from now.
    void push(std::vector<SimAction> actions);

    std::vector<SimClientFrame> client_frames() const;
    // Websockets accepted so far, and those open now.
    std::size_t connections() const;
    std::size_t open_connections() const;
    // Block until the count is reached (for open connections: equals), within `limit` of real time.
    bool wait_for_client_frames(std::size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_connections(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_open_connections(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace ozmira_sim::cqg
