// The VKM back end stand-in: an HTTPS server (or plain HTTP, for loopback rows) on a free loopback
// port, with its own self-signed certificate. Tests drive it in-process and change it while it
// runs: the certificate it presents and serves, scripted replies for any path, and every request
// it received in a log. Not shipped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim_certificate.hpp"

namespace ozmira_sim::vkm {

// The certificates are the simulators' common ones; the VKM tests name them as the VKM simulator's.
using ozmira_sim::make_sim_certificate;
using ozmira_sim::SimCertificate;
using ozmira_sim::SimCertificateOptions;

// A scripted reply. `status` is any code (3xx, 599 included); headers are added as given.
struct SimReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;  // read the request, never answer (until the simulator stops)
    bool reset = false;  // read the request, then reset the connection
};

// How GET /tls/certificate answers.
enum class SimCertificateReply { der, not_found, empty, pem, garbage };

struct SimRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct SimOptions {
    bool plain_http = false;
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
    // The certificate it presents from the first connection on; none: one made for this start.
    std::optional<SimCertificate> certificate;
};

// How the websocket at /ws answers the "session:authenticate" frame.
enum class SimWsAuth {
    accept,               // {"type":"auth","response_code":0} for a token it issued, else rejected
    reject,               // {"type":"auth","response_code":1,"error_code":"AU0001",...}
    reject_without_code,  // the same without error_code
    silent,               // no answer
    error,                // {"type":"error",...} with `auth_error_code` instead of "auth"
};

struct SimWsBehaviour {
    SimWsAuth auth = SimWsAuth::accept;
    std::string auth_error_code = "SOCKET0009";
    bool pong = true;           // answer each "ping" frame with {"type":"pong","response_code":0}
    bool stop_reading = false;  // read nothing more from open connections (their buffers fill)
    bool stall_handshake = false;  // accept the connection, never answer TLS or the upgrade
    bool refuse_upgrade = false;   // answer the upgrade with 403
};

// One frame the websocket received: its text (or bytes), when it arrived and when the simulator
// answered it (monotonic), and the answers written.
struct SimWsFrame {
    std::string text;
    bool binary = false;
    std::chrono::steady_clock::time_point arrived;
    std::optional<std::chrono::steady_clock::time_point> answered;
    std::vector<std::string> answers;
};

// Test-supplied answers to a text frame the simulator does not answer itself (anything but
// authentication and ping); the parsed frame (null when not JSON) and its text.
using SimWsResponder = std::function<std::vector<std::string>(const std::string& text)>;

// The back end's answer to order commands: every "user:trade_order:..." frame is answered with one
// order update ("pbStrategyOrderInfo" for strategy events, else "pbOrderInfo") that carries the
// frame's client order id, trader account, contract and lots, the back end's order id
// `order_id_prefix` + the client order id, and `order_status` as the status code. Other frames,
// and order frames without a client order id (strategy controls), are left unanswered.
struct SimOrderScenario {
    std::int32_t order_status = 1;  // "Part Filled" in sim_enum_mappings_json()
    std::int32_t order_type = 5;    // "GtcLimit"
    std::string order_id_prefix = "VKM-";
    std::string user_id = "U1";
};
SimWsResponder sim_order_responder(SimOrderScenario scenario = {});

// A back end that trades outright orders (VkmSim::trade): every contract of its contract list
// (set_instruments) trades at `price`, and an add for a contract the list lacks is refused with an
// "error" message (code "OR0402", "unknown contract <exchange>\<product>\<date>"). A
// market order, and a limit order whose price reaches it (a buy at or above, a sell at or below),
// fills whole at once at `price`: the order update "Working", then "Filled", the fill
// ("pbFillInfo") and the account's positions ("pbTraderAccountPositionPacket", every row of the
// account). Any other order rests "Working" until it is cancelled ("Cancelled"; a TWAP order also
// through "user:trade_order:twap:cancel", a POV order through "user:trade_order:pov:cancel") or
// amended to a marketable price (then filled). A strategy order (on the exchange "STRATEGY", its
// accounts joined by "|") is acknowledged ("pbRspAddCentralSTOrder") and rests "Working" ("Paused"
// when added paused) until cancelled: a pause, resume or amendment answers with its new state
// ("pbStrategyOrderInfo"), a cancel with "Cancelled". A cancel or an amendment of an order that is
// not resting, a pause of a paused strategy order or a resume of a working one, and a second add
// of a resting client order id, are answered with an "error" message naming the command's
// request. Every order update of a change carries the back end's `last_updated_time`, later than
// the one before (an outright order also the exchange's time of day of the change and its insert
// time). The order topic's subscription ("user:trade_order:subscribe") is answered with every
// order of the trade day as it stands (outright and strategy; filled and cancelled ones first, in
// the order they ended, then the resting ones), at the times of its last change, the fill
// topic's ("user:trade_fill:subscribe") with every fill of the trade day at its own time, and the
// position topic's ("user:trader_account_positions:subscribe") with the positions of each account
// it selects (all, or those of its "trader_accounts"), one "pbTraderAccountPositionPacket" an
// account, so that a client connecting again sees them as they were. Codes (statuses, sides, order
// types, strategy controls) are those of the table the simulator serves, looked up by label, and
// sim_enum_mappings_json()'s where it has no such label. A price subscription
// ("user:md_price:subscribe") is answered with one price of each listed contract it names: bid,
// offer and last at `price` (sizes 10, 10 and 1), instrument status 0 ("Trading"); a depth
// subscription ("user:md_price:subscribe:dom") with the book of each: five levels a side, the best
// bid and the best offer at `price` (10 lots), each further level one of the contract's ticks away
// with 10 lots more (the contract list's tick size, else its product's, else 1). A contract it does
// not list is neither quoted nor given a book.
struct SimTrading {
    double price = 0;
    std::string order_id_prefix = "VKM-";
    std::string user_id = "U1";
    // The positions' and fills' trade day ("YYYYMMDD"); empty: the UTC date of the fill.
    std::string trade_day;
};

// The table a back end serves at login, labels as the back end writes them. Order types "Limit"
// (1), "Market" (2), "Stop" (3), "StopLimit" (4), "GtcLimit" (5), "GtdLimit" (6) and the other
// types with their good-till forms (7-20, 99); statuses "Working" (0), "Part Filled" (1), "Filled"
// (2), "Cancelled" (3), "Rejected" (-1) and the other statuses (4-23); sides "Buy" (1) / "Sell"
// (2); open/close "Open" (0), "Close" (1), "CloseToday" (2), "Auto" (3) and the rest (4-7); hedge
// flags "Speculate" (1), "Hedge" (2), "Arbitrage" (3), "All" (4); strategy controls "Resume" (0),
// "Pause" (1), "Cancel" (2); instrument status "Trading" (0). The simulator program serves it
// unless its scenario names another.
std::string sim_enum_mappings_json();

// What a stream of the simulator's own (sim_market_stream.cpp) writes with: the simulator's
// executor, and, to be called on it only, a write of one text frame to every open websocket that
// returns how many it reached.
struct SimWsTap {
    boost::asio::any_io_executor executor;
    std::function<std::size_t(const std::string& text)> write_to_all;
};

class VkmSim {
public:
    explicit VkmSim(SimOptions options = {});
    ~VkmSim();
    VkmSim(const VkmSim&) = delete;
    VkmSim& operator=(const VkmSim&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>" (or http://).
    std::string base_url() const;

    // The certificate presented in the handshake and served at /tls/certificate.
    SimCertificate certificate() const;
    // Presents (and serves) another certificate from the next connection on.
    void swap_certificate(SimCertificate certificate);
    // Serves another body at /tls/certificate while the handshake keeps the current certificate.
    void serve_other_certificate(std::optional<std::string> der);
    void set_certificate_reply(SimCertificateReply reply);

    // Answers every request for `path` (the target without its query) with `reply`.
    void script(const std::string& path, SimReply reply);
    void clear_script(const std::string& path);

    // Users for /user/login and /user/refresh_token.
    struct User {
        std::string password;
        std::vector<std::string> trader_accs;
    };
    void set_user(const std::string& user_id, User user);
    void remove_user(const std::string& user_id);
    // Tokens issued so far stop being accepted (the JWT has expired).
    void expire_tokens();
    void refuse_refresh(bool refuse);
    // The enum table served at /user/metadata/enum_mappings as the envelope's `result` (an
    // in-process simulator serves "{}" until it is given one).
    void set_enum_mappings(std::string result_json);
    std::string enum_mappings() const;
    // Trades outright orders of the listed contracts from now on (SimTrading); replaces the
    // websocket responder.
    void trade(SimTrading trading);
    // The instruments served at /user/metadata/product_list (an array of products) and
    // /user/metadata/contract_list (product code to its contracts, answered for the products the
    // request names); false, changing nothing, when either text is not JSON of that shape.
    bool set_instruments(const std::string& products_json,
                         const std::string& contracts_by_product_json);
    // The trader's strategy contracts, listed and changed from now on as the back end lists and
    // changes them (sim_strategy_contracts.hpp); `list_json` is the list as the back end answers
    // it. Without them those paths answer 404. A script for one of the paths still comes first.
    // False, changing nothing, when the text is not such a list.
    bool set_strategy_contracts(const std::string& list_json);
    // The contract list served now, as JSON text (product code to its contracts).
    std::string contracts_by_product() const;

    // The websocket at /ws (the same port, TLS or plain as the rest).
    void set_ws_behaviour(SimWsBehaviour behaviour);
    void set_ws_responder(SimWsResponder responder);
    // The responder that answers now (empty when there is none).
    SimWsResponder ws_responder() const;
    // Writes a frame to every open websocket (text or binary).
    void ws_push(std::string text, bool binary = false);
    // Closes every open websocket in order (close frame), or resets it (RST).
    void ws_close();
    void ws_reset();
    // Refuses new connections from now on (the listening socket is closed).
    void stop_accepting();
    std::vector<SimWsFrame> ws_frames() const;
    // The newest logged frame that `matches` accepts (looked at newest first, under the log's
    // lock: nothing is copied but the match), and the number of frames logged when it looked.
    std::pair<std::optional<SimWsFrame>, std::size_t> last_ws_frame(
        const std::function<bool(const SimWsFrame&)>& matches) const;
    SimWsTap ws_tap();
    // Upgrades accepted so far, and those open now.
    std::size_t ws_connections() const;
    // TCP connections accepted so far (any kind).
    std::size_t tcp_accepts() const;
    std::size_t ws_open() const;
    // Block until the count is reached, within `limit` of real time.
    bool wait_for_ws_frames(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_ws_connections(std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_ws_open(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_tcp_accepts(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    std::vector<SimRequest> requests() const;
    std::size_t request_count(const std::string& path) const;
    void clear_requests();
    // Blocks until `count` requests have been logged, within `limit` of real time.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ozmira_sim::vkm
