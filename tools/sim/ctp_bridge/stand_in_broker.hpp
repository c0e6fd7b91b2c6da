// The broker the bridge stand-in plays when its scenario has a "broker" member: one investor with
// one account on one trading day, a few futures instruments whose prices and depth move on a
// timer, a settlement statement to confirm, and an exchange that matches orders by one rule. It
// answers each bridge call with the callback records a CTP front would send, in the bridge's
// record layouts (the worker's payload readers document them).
//
//   "broker": {
//     "broker_id": "9999", "user_id": "100001", "password": "s3cret",
//     "investor_id": "100001", "account_id": "100001", "currency": "CNY",
//     "trading_front": "tcp://127.0.0.1:41205", "market_data_front": "tcp://127.0.0.1:41213",
//     "trading_day": "20261230", "front_id": 1, "balance": 1000000, "margin_rate": 0.1,
//     "statement_day": "20261229", "statement": ["line", ...],   UTF-8, sent as code page 936
//     "tick_ms": 500, "path": [0, 1, 2, 1, 0, -1],                the bid's offset in ticks per
//     tick
//     "records_per_second": 20000,   the line's pace: each callback thread delivers at most this
//                                    many records a second on average (absent: at once)
//     "instruments": [{"exchange": "SHFE", "product": "ag", "instrument": "ag2606",
//                      "name": "白银2606", "year": 2026, "month": 6, "expiry": "20260615",
//                      "multiple": 15, "tick": 1, "bid": 5000, "volume": 10}]
//   }
//
// An empty "statement" ([]) is a front that has no statement for the day: its settlement query
// answers with no record.
//
// As a real front does, every login is given a session of its own (a new session id), and the
// exchange's order numbers and trade ids are never given twice on the trading day, also to a
// broker played again by another process (a program that restarted): an order's ids name it
// alone.
//
// And as a real front keeps them for its investor within a trading day, the day's orders, trades,
// the positions they left and the statement's confirmation outlive a session: a login after a
// logout, a worker started again or another process playing the same scenario finds them in the
// answers to its queries and can cancel an order an earlier session sent; a trading login is told
// the largest order reference of the day, after which its session numbers its own. They are kept
// beside the scenario (`BrokerScenario::state_file`: "<scenario stem>.state.json", with its journal
// and lock file, stand_in_day_files.hpp), locked for each call that reads or changes them and
// brought up to what the files hold under that lock, so that every session playing the broker, in
// this process or another, meets one book; each change is in the files before its call answers, and
// outlives a kill of the process at any moment. A file of another trading day, broker or
// investor is a new day: no order, no trade, no position, the statement not yet confirmed; so is
// one that does not read as a day's book, which is kept aside rather than written over.
//
// The matching rule: a buy whose limit is at or above the ask, or a sell at or below the bid,
// fills at once and whole at that ask or bid; any other order rests, unfilled, until it is
// cancelled. A fill opens or closes the position of its side. Every instrument trades
// continuously: a trading login is told so, one status record an instrument.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stand_in_day_files.hpp"
#include "stand_in_record.hpp"

namespace ozmira_ctp_stand_in {

struct BrokerInstrument {
    std::string exchange;
    std::string product;
    std::string instrument;
    std::string name;  // UTF-8
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::string expiry;  // YYYYMMDD, or empty
    std::int32_t multiple = 1;
    double tick = 1;
    double bid = 0;            // the best bid at offset 0; the ask is one tick above
    std::int32_t volume = 10;  // the best level's volume; deeper levels hold more
};

struct BrokerScenario {
    std::string broker_id;
    std::string user_id;
    std::string password;
    std::string investor_id;
    std::string account_id;
    std::string currency = "CNY";
    std::string trading_front;
    std::string market_data_front;
    std::string trading_day;
    std::int32_t front_id = 1;
    double balance = 0;
    double margin_rate = 0.1;
    std::string statement_day;
    std::string statement;  // UTF-8, lines joined with "\n"; empty: no statement
    std::uint32_t tick_ms = 500;
    std::uint32_t records_per_second = 0;  // 0: unpaced
    std::vector<std::int32_t> path{0};
    std::vector<BrokerInstrument> instruments;
    // Where the day's book is kept; not a member of the scenario's text (empty: in the session's
    // memory only, a new day at each login).
    std::string state_file;
};

// The state file of the broker scenario at `scenario_path`: "<stem>.state.json" in its folder.
std::string broker_state_file_beside(const std::string& scenario_path);

// One side of an instrument's book at a moment.
struct BrokerQuote {
    double bid = 0;
    double ask = 0;
};

// The quote of `instrument` when the bid stands `offset` ticks from its start.
BrokerQuote broker_quote(const BrokerInstrument& instrument, std::int32_t offset);

// The matching rule: the price a new order of `direction` ('0' buy, '1' sell) limited at `limit`
// fills at against `quote`, or none when it rests.
std::optional<double> broker_fill_price(char direction, double limit, const BrokerQuote& quote);

// What a call answers: its return code and the records it triggers, in order.
struct BrokerAnswer {
    std::int32_t result = 0;
    std::vector<PendingRecord> records;
};

// The broker's state across one session. Not thread-safe: the session serialises the calls.
class StandInBroker {
public:
    explicit StandInBroker(BrokerScenario scenario);
    ~StandInBroker();
    StandInBroker(const StandInBroker&) = delete;
    StandInBroker& operator=(const StandInBroker&) = delete;

    std::uint32_t tick_ms() const { return scenario_.tick_ms; }

    BrokerAnswer init(std::int32_t api, std::string_view front);
    BrokerAnswer authenticate(std::string_view broker_id, std::string_view user_id,
                              std::int32_t request_id);
    BrokerAnswer login(std::int32_t api, std::string_view broker_id, std::string_view user_id,
                       std::string_view password, std::int32_t request_id);
    BrokerAnswer query_account(std::int32_t kind, std::string_view broker_id,
                               std::string_view investor_id, std::int32_t request_id);
    BrokerAnswer query_orders(std::int32_t kind, std::string_view instrument,
                              std::int32_t request_id);
    BrokerAnswer confirm_settlement(std::string_view broker_id, std::string_view investor_id,
                                    std::int32_t request_id);
    std::int32_t check_day(std::string_view trading_day) const;
    BrokerAnswer query_instruments(std::int32_t request_id);
    BrokerAnswer subscription(std::string_view instrument, bool subscribe);
    // `record`: the 184-byte order record; flag 0 a new order, 1 a cancellation.
    BrokerAnswer order(const unsigned char* record, std::uint8_t flag, std::int32_t request_id);
    // The next step of the prices: one depth record for each subscribed instrument.
    std::vector<PendingRecord> tick();
    // The day's book as its state file holds it (JSON).
    std::string day_text() const;

private:
    struct Order {
        const BrokerInstrument* instrument = nullptr;
        std::string order_ref;
        std::string order_sys_id;
        std::int32_t front_id = 0;
        std::int32_t session_id = 0;
        std::int32_t volume = 0;
        std::int32_t traded = 0;
        char direction = '0';
        char offset = '0';
        char hedge = '1';
        char status = 'a';
        char submit_status = '0';
        double price = 0;
    };
    struct Trade {
        std::string trade_id;
        std::size_t order = 0;  // index into orders_
        std::int32_t volume = 0;
        double price = 0;
    };
    struct Position {
        std::int32_t lots = 0;
        double cost = 0;  // price x lots x multiple
    };

    // One call's hold on the day's book: the day's files locked and what they hold read in while
    // it lives, what the call changed written at its end when `changed` was set.
    struct DayCall {
        explicit DayCall(StandInBroker& broker);
        ~DayCall();
        DayCall(const DayCall&) = delete;
        DayCall& operator=(const DayCall&) = delete;
        StandInBroker& broker;
        bool changed = false;
    };
    // The book as the call found it, and what it changed besides the orders and trades it added.
    struct DayMark {
        std::size_t orders = 0;
        std::size_t trades = 0;
        bool settlement_confirmed = false;
        std::uint64_t max_order_ref = 0;
        std::vector<std::size_t> changed_orders;
        std::vector<std::pair<std::string, char>> changed_positions;
    };
    friend struct DayRecords;
    void clear_day();
    // Adds the order at `index` to its names, or takes it off them.
    void name_order(std::size_t index);
    void unname_order(std::size_t index);
    // The book brought up to what the day's files hold.
    void take_changes(DayFiles::Changes changes);
    // Reads a state file's text as the book; false (the book left empty) when it is another
    // day's, broker's or investor's. Throws what does not read as a day's book.
    bool read_day(const std::string& text);
    // Applies one journal entry to the book, whole or not at all; throws what does not read.
    void apply_entry(const std::string& text);
    // The journal entry of what the current call changed; empty when it changed nothing.
    std::string change_entry() const;

    const BrokerInstrument* find_instrument(std::string_view instrument) const;
    std::int32_t offset() const;
    // The price of the instrument's last trade now.
    double last_price(const BrokerInstrument& instrument) const;
    BrokerAnswer insert(const unsigned char* record, std::int32_t request_id);
    BrokerAnswer cancel(const unsigned char* record, std::int32_t request_id);
    // The fields an order and a trade record share: the login's, the instrument's and the order's
    // identity.
    void put_order_fields(std::vector<unsigned char>& payload, const Order& order) const;
    PendingRecord order_record(const Order& order, std::int32_t kind) const;
    PendingRecord trade_record(const Trade& trade, std::int32_t kind) const;
    PendingRecord depth_record(const BrokerInstrument& instrument, std::int32_t kind) const;
    PendingRecord refusal(std::int32_t kind, const unsigned char* record, std::int32_t error_id,
                          std::int32_t request_id) const;
    std::vector<unsigned char> settlement_status_payload() const;
    double used_margin() const;

    BrokerScenario scenario_;
    bool trading_logged_in_ = false;
    bool settlement_confirmed_ = false;
    // The largest order reference the investor sent on the day, which a trading login reports.
    std::uint64_t max_order_ref_ = 0;
    std::size_t step_ = 0;
    std::vector<std::string> subscribed_;
    std::vector<Order> orders_;
    // Each order's index by the names a cancellation gives it (the exchange's number, its
    // session's reference), so that finding one costs the same however long the day.
    std::unordered_map<std::string, std::size_t> order_names_;
    std::vector<Trade> trades_;
    // By instrument and direction ('2' long, '3' short).
    std::map<std::pair<std::string, char>, Position> positions_;
    // The trading login's session, which its orders carry.
    std::int32_t session_id_ = 0;
    // The files that keep the day (none: the day lives in the session's memory), and the current
    // call's mark.
    std::unique_ptr<DayFiles> day_files_;
    DayMark mark_;
};

// A session id as a front gives one at a login: drawn at random among the positive ones, so
// that a broker played again by another process gives another, and never the one this process
// gave last.
std::int32_t new_broker_session_id();

// A number the exchange gives once on a trading day (an order number, a trade id): the
// microseconds since the Unix epoch when it is given, or one above the last this process gave
// where the clock has not moved past it. A broker played again later, by this process or
// another, never gives one of the numbers it gave before.
std::string new_exchange_number();

}  // namespace ozmira_ctp_stand_in
