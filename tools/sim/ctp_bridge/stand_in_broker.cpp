/*
 * Plays a CTP broker in memory: each request method checks its arguments against the scenario and
 * returns a BrokerAnswer of byte-laid records, while tick() moves the quotes one step and returns
 * fresh depth. A trading login must come first, since orders, account queries and the settlement
 * confirmation test its flag, and orders carry its session number. Calls that touch the day's book
 * (orders, trades, positions, confirmation, largest reference) open a DayCall, which locks the day
 * files, takes in what others wrote and, on leaving, writes this call's changes and unlocks.
 * Without a state file the same book lives in memory alone.
 */
#include "stand_in_broker.hpp"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace ozmira_ctp_stand_in {
namespace {

// Callback kinds and the two APIs.
constexpr std::int32_t kFrontConnected = 1, kFrontDisconnected = 2, kDepth = 5, kOrderPush = 6,
                       kTradePush = 7, kAuthenticated = 8, kLoggedIn = 9, kInstrument = 10,
                       kSubscribed = 11, kUnsubscribed = 12, kInvestor = 13, kTradingAccount = 14,
                       kPosition = 15, kSettlementStatus = 16, kSettlementInfo = 17,
                       kSettlementConfirmed = 18, kInsertRefused = 19, kCancelRefused = 20,
                       kOrderAnswer = 21, kTradeAnswer = 22, kInstrumentStatus = 23,
                       kDepthAnswer = 24;
// Each record carries one of these, so the receiver knows which API's callback it belongs to.
constexpr std::int32_t kTraderApi = 0, kMarketDataApi = 1;
// The front's refusals: a bad login, an unknown instrument, a cancel of an order that is not
// there or not working, a close beyond the position.
constexpr std::int32_t kBadLogin = 3, kNoInstrument = 16, kNoOrderToCancel = 25, kOrderEnded = 26,
                       kCloseBeyondPosition = 30;
// Why the front went away: a front that is not this broker's answers nothing.
constexpr std::int32_t kNetworkReadFailed = 0x1001;
// The most bytes of statement text one settlement record carries (its field holds a NUL more).
constexpr std::size_t kStatementPart = 500;

// Gives a zeroed buffer of the exact size the kind's record has, indexed by the kind itself:
// kOrderPush (6) gives 224 bytes, kLoggedIn (9) gives 36. A kind outside 1 to 24 gives an empty
// buffer, into which no field may be put. The zeros matter: fields that are not written read as
// empty text, 0 or no error.
std::vector<unsigned char> broker_payload(std::int32_t kind) {
    constexpr std::uint32_t sizes[25] = {0,   0,   4,   4,   248, 328, 224, 208, 4,
                                         36,  464, 332, 332, 32,  96,  224, 576, 576,
                                         576, 72,  72,  224, 208, 96,  328};
    return std::vector<unsigned char>(kind >= 1 && kind <= 24 ? sizes[kind] : 0, 0);
}

// The caller must keep at + width within the buffer, as nothing here checks it, and width must be
// at least 1. The terminating zero is not written but left over from the zeroed payload, so a
// field should be filled once. A width of 9 holds at most 8 characters, just enough for a YYYYMMDD
// day.
void put_text(std::vector<unsigned char>& bytes, std::size_t at, std::size_t width,
              std::string_view text) {
    // Cut to leave the terminating zero the field keeps.
    std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), width - 1));
}

// Copied byte by byte, so the offset needs no alignment; the number keeps the machine's own byte
// order. Character codes also travel this way: '2' is stored as the number 50 in four bytes.
void put_i32(std::vector<unsigned char>& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void put_f64(std::vector<unsigned char>& bytes, std::size_t at, double value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Stops at the first zero or at the field's width, whichever comes first, so a field filled to its
// last byte without a zero is still read within its bounds.
std::string read_text(const unsigned char* bytes, std::size_t at, std::size_t width) {
    const auto* begin = reinterpret_cast<const char*>(bytes + at);
    return std::string(begin, strnlen(begin, width));
}

std::int32_t read_i32(const unsigned char* bytes, std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

double read_f64(const unsigned char* bytes, std::size_t at) {
    double value = 0;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// Builds the envelope around a payload. A request_id of 0 goes on records that answer no
// particular request, such as pushes; `last` is false just for the rows of an answer that have
// more rows after them.
PendingRecord broker_record(std::int32_t kind, std::int32_t api, std::int32_t request_id,
                            std::vector<unsigned char> payload, bool last = true) {
    PendingRecord record;
    record.kind = kind;
    record.api = api;
    record.request_id = request_id;
    record.last = last ? 1 : 0;
    // Taken before the payload is moved from on the next line; afterwards its size could no longer
    // be relied on.
    record.payload_len = static_cast<std::uint32_t>(payload.size());
    record.payload = std::move(payload);
    return record;
}

// The value of an order reference of one to twelve digits; none for any other text.
std::optional<std::uint64_t> order_ref_value(std::string_view text) {
    // Twelve digits are at most 999999999999, which fits 64 bits with room to spare, so the sum
    // below cannot overflow.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Leading zeros do not count: "007" gives 7, the same value as "7".
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A query's answer without a row: one record whose present flag is 0.
PendingRecord no_row(std::int32_t kind, std::int32_t request_id) {
    // The zeroed payload is the whole message: the first field, where a real row puts 1, stays 0.
    // The record is flagged last, so the caller still sees its query end.
    return broker_record(kind, kTraderApi, request_id, broker_payload(kind));
}

// Rows of a query's answer, the last one flagged; an empty list answers with no row.
void answer_rows(BrokerAnswer& answer, std::int32_t kind, std::int32_t request_id,
                 std::vector<std::vector<unsigned char>> rows) {
    // A query must always get at least one record, or the caller would wait for an end that does
    // not come.
    if (rows.empty()) {
        answer.records.push_back(no_row(kind, request_id));
        return;
    }
    // With three rows the records carry last = 0, 0, 1, all under the same request_id.
    for (std::size_t i = 0; i < rows.size(); ++i)
        answer.records.push_back(
            broker_record(kind, kTraderApi, request_id, std::move(rows[i]), i + 1 == rows.size()));
}

// UTF-8 text in code page 936, as a CTP front writes its statements; none when it does not
// convert.
std::optional<std::string> to_code_page_936(const std::string& text) {
    // The handle must be closed on each path after this one opens it, so it is closed right after
    // the conversion and before the result is judged.
    iconv_t handle = iconv_open("CP936", "UTF-8");
    // iconv_open answers (iconv_t)-1 when it cannot convert.
    if (reinterpret_cast<std::intptr_t>(handle) == -1) return std::nullopt;
    // Room for two output bytes per input byte and a little more. A UTF-8 character beyond ASCII
    // takes at least two bytes and becomes at most two here, so the buffer does not run out.
    std::string out(text.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(handle, &in, &in_left, &at, &out_left);
    iconv_close(handle);
    // Both tests are needed for a whole conversion: an invalid or unmappable character gives -1,
    // and input left over means the text was not taken to its end.
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    // out_left is what iconv did not use, so the difference is the number of bytes written;
    // without the cut the text would end in zeros.
    out.resize(out.size() - out_left);
    return out;
}

// Code page 936 text cut into parts of at most `limit` bytes, never inside a two-byte character.
std::vector<std::string> statement_parts(const std::string& text, std::size_t limit) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size()) {
            // In code page 936 a byte from 0x81 up leads a two-byte character. The second byte can
            // look like ASCII, so the scan has to run from the start and step over it.
            const std::size_t width = static_cast<unsigned char>(text[end]) >= 0x81 ? 2 : 1;
            if (end + width - start > limit) break;
            end += width;
        }
        parts.push_back(text.substr(start, end - start));
        start = end;
    }
    return parts;
}

// The names a cancellation gives an order: the exchange's number, or its session's reference.
std::string number_name(std::string_view number) {
    // The "n" and "r" prefixes keep the two kinds of name apart in the one map, so an exchange
    // number can never match a session's reference.
    return "n" + std::string(number);
}

// All three parts are needed, as two sessions may use the same reference. Front 1, session 42 and
// reference "7" give "r1:42:7"; the colons keep 1 and 42 from reading like 14 and 2.
std::string reference_name(std::int32_t front_id, std::int32_t session_id,
                           std::string_view order_ref) {
    return "r" + std::to_string(front_id) + ":" + std::to_string(session_id) + ":" +
           std::string(order_ref);
}

// The time of day at +08:00, where the exchanges' clocks run, and its calendar day.
struct ExchangeTime {
    std::string day;   // YYYYMMDD
    std::string time;  // HH:MM:SS
    std::int32_t millisecond = 0;
};

// Shifts the clock by eight hours and then reads it as UTC, so the host's own time zone plays no
// part: 17:30 UTC gives 01:30 on the next day. Day, time and millisecond all come from one reading
// of the clock, so they cannot disagree around a change of second.
ExchangeTime exchange_time_now() {
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(8);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char day[16];
    char time[16];
    std::strftime(day, sizeof day, "%Y%m%d", &parts);
    std::strftime(time, sizeof time, "%H:%M:%S", &parts);
    return {day, time, static_cast<std::int32_t>(ms % 1000)};
}

}  // namespace

// The bid moves by whole ticks from the scenario's starting bid and the ask is one tick above it.
// A starting bid of 100 with a tick of 0.5 and an offset of -2 gives 99 and 99.5.
BrokerQuote broker_quote(const BrokerInstrument& instrument, std::int32_t offset) {
    const double bid = instrument.bid + instrument.tick * offset;
    return {bid, bid + instrument.tick};
}

// Answers the price an order trades at, or none when its limit does not reach the other side. The
// fill is at the quote, not at the limit: a buy limited to 101 against an ask of 100 trades at
// 100. A direction other than '0' is taken as a sell.
std::optional<double> broker_fill_price(char direction, double limit, const BrokerQuote& quote) {
    // Prices compare to half a tick of rounding: a limit typed as text may not be the exact
    // double of the quote.
    constexpr double kRounding = 1e-9;
    if (direction == '0') {
        if (limit + kRounding >= quote.ask) return quote.ask;
        return std::nullopt;
    }
    if (limit - kRounding <= quote.bid) return quote.bid;
    return std::nullopt;
}

// Picks a random positive number, so 0 is never a session. It is sure to differ only from the one
// given just before it in this process, which the mutex makes hold across threads and brokers.
std::int32_t new_broker_session_id() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    static std::int32_t last = 0;
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<std::int32_t> pick(1, std::numeric_limits<std::int32_t>::max());
    std::int32_t id = pick(generator);
    while (id == last) id = pick(generator);
    last = id;
    return id;
}

// Numbers are the clock in microseconds, pushed on by one when the clock has not moved past the
// last number. If the last was 1000 and the clock says 998, the next is 1001. They therefore rise
// strictly within the process, even if the clock steps back.
std::string new_exchange_number() {
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t seen = last.load();
    std::int64_t next = 0;
    // When another thread has changed `last` in between, the exchange fails and reloads `seen`, so
    // the next round builds on that thread's number instead of repeating it.
    do {
        next = std::max(now, seen + 1);
    } while (!last.compare_exchange_weak(seen, next));
    return std::to_string(next);
}

// Only the last extension is dropped: "runs/a.b.json" gives "runs/a.b.state.json", in the same
// directory.
std::string broker_state_file_beside(const std::string& scenario_path) {
    const std::filesystem::path scenario(scenario_path);
    return (scenario.parent_path() / (scenario.stem().string() + ".state.json")).string();
}

// The day's records as its files write them: an order, a trade and a position as JSON, read back
// strictly (an order or a position of an instrument the scenario does not list, a trade of an
// order the day does not hold, does not read).
struct DayRecords {
    using json = nlohmann::json;

    // A value that is not a string throws from get_ref, and a string of any other length throws
    // here, so a damaged code is refused instead of being cut to its first letter.
    static char one_char(const json& value) {
        const auto& code = value.get_ref<const std::string&>();
        if (code.size() != 1) throw std::runtime_error("not a one-character code");
        return code.front();
    }
    static std::string code(char c) { return std::string(1, c); }
    // A missing name throws from at(), so the caller needs no test of its own for it.
    static const json& list(const json& holder, const char* name) {
        const json& value = holder.at(name);
        if (!value.is_array()) throw std::runtime_error(std::string(name) + " is not a list");
        return value;
    }

    // The names written here must match those read by the overload below. The instrument is kept
    // by name, because the pointer means nothing to another process.
    static json order(const StandInBroker::Order& order) {
        return {{"instrument", order.instrument->instrument},
                {"order_ref", order.order_ref},
                {"order_sys_id", order.order_sys_id},
                {"front_id", order.front_id},
                {"session_id", order.session_id},
                {"volume", order.volume},
                {"traded", order.traded},
                {"direction", code(order.direction)},
                {"offset", code(order.offset)},
                {"hedge", code(order.hedge)},
                {"status", code(order.status)},
                {"submit_status", code(order.submit_status)},
                {"price", order.price}};
    }
    static StandInBroker::Order order(const json& kept, const StandInBroker& broker) {
        StandInBroker::Order order;
        // The order points into the broker's own scenario, so the scenario's instrument list must
        // stay in place for as long as the book holds orders.
        order.instrument = broker.find_instrument(kept.at("instrument").get<std::string>());
        if (order.instrument == nullptr) throw std::runtime_error("an instrument not listed");
        order.order_ref = kept.at("order_ref").get<std::string>();
        order.order_sys_id = kept.at("order_sys_id").get<std::string>();
        order.front_id = kept.at("front_id").get<std::int32_t>();
        order.session_id = kept.at("session_id").get<std::int32_t>();
        order.volume = kept.at("volume").get<std::int32_t>();
        order.traded = kept.at("traded").get<std::int32_t>();
        order.direction = one_char(kept.at("direction"));
        order.offset = one_char(kept.at("offset"));
        order.hedge = one_char(kept.at("hedge"));
        order.status = one_char(kept.at("status"));
        order.submit_status = one_char(kept.at("submit_status"));
        order.price = kept.at("price").get<double>();
        return order;
    }

    // A trade refers to its order by the order's index in the day's list, not by a number, so
    // orders must never be reordered or removed singly.
    static json trade(const StandInBroker::Trade& trade) {
        return {{"trade_id", trade.trade_id},
                {"order", trade.order},
                {"volume", trade.volume},
                {"price", trade.price}};
    }
    // A trade of one of the day's first `orders` orders.
    static StandInBroker::Trade trade(const json& kept, std::size_t orders) {
        StandInBroker::Trade trade;
        trade.trade_id = kept.at("trade_id").get<std::string>();
        trade.order = kept.at("order").get<std::size_t>();
        // trade_record later indexes orders_ with this value without a check of its own; this test
        // is what keeps it in range.
        if (trade.order >= orders) throw std::runtime_error("a trade of no order");
        trade.volume = kept.at("volume").get<std::int32_t>();
        trade.price = kept.at("price").get<double>();
        return trade;
    }

    static json position(const std::pair<std::string, char>& key,
                         const StandInBroker::Position& position) {
        return {{"instrument", key.first},
                {"direction", code(key.second)},
                {"lots", position.lots},
                {"cost", position.cost}};
    }
    // The instrument is checked here because the position query looks it up again and uses the
    // result without testing for null.
    static std::pair<std::pair<std::string, char>, StandInBroker::Position> position(
        const json& kept, const StandInBroker& broker) {
        std::string instrument = kept.at("instrument").get<std::string>();
        if (broker.find_instrument(instrument) == nullptr)
            throw std::runtime_error("an instrument not listed");
        return {{std::move(instrument), one_char(kept.at("direction"))},
                {kept.at("lots").get<std::int32_t>(), kept.at("cost").get<double>()}};
    }
};

// No day is read yet: the files are first opened up by the first DayCall. With an empty
// state_file, day_files_ stays null, which the DayCall takes as a book kept in memory.
StandInBroker::StandInBroker(BrokerScenario scenario) : scenario_(std::move(scenario)) {
    if (!scenario_.state_file.empty())
        day_files_ = std::make_unique<DayFiles>(scenario_.state_file);
}

StandInBroker::~StandInBroker() = default;

// Brackets one call on the book. The order matters: first lock, then take in the changes of
// others, then mark where the book stands. A mark taken earlier would make change_entry() write
// other copies' changes as this call's own. Calls must not nest, as an inner one would reset the
// mark of the outer.
StandInBroker::DayCall::DayCall(StandInBroker& owner) : broker(owner) {
    if (broker.day_files_) broker.take_changes(broker.day_files_->lock());
    DayMark& mark = broker.mark_;
    mark.orders = broker.orders_.size();
    mark.trades = broker.trades_.size();
    mark.settlement_confirmed = broker.settlement_confirmed_;
    mark.max_order_ref = broker.max_order_ref_;
    // insert() and cancel() add to these two lists, so those methods must run inside a DayCall;
    // what is left from the last call would otherwise be written again.
    mark.changed_orders.clear();
    mark.changed_positions.clear();
}

// Writes while the lock is still held, so the next copy to take it sees the change. It runs as the
// calling method returns, after the answer is built but before the caller can act on it.
StandInBroker::DayCall::~DayCall() {
    if (!broker.day_files_) return;
    DayFiles& files = *broker.day_files_;
    // `changed` says merely that the call may have changed something. A refused cancel sets it
    // too, but gives an empty entry and so writes nothing.
    if (changed) {
        const std::string entry = broker.change_entry();
        if (!entry.empty()) {
            if (files.wants_whole(entry.size()))
                files.write_whole(broker.day_text());
            else
                files.append(entry);
        }
    }
    files.unlock();
}

// Enters both names of an order, pointing to its index. Since emplace leaves a name already there
// alone, a cancellation by a repeated reference reaches the earliest order that used it.
void StandInBroker::name_order(std::size_t index) {
    const Order& order = orders_[index];
    // The first of two orders of one name is the one it names.
    order_names_.emplace(number_name(order.order_sys_id), index);
    order_names_.emplace(reference_name(order.front_id, order.session_id, order.order_ref), index);
}

// Works out the names from the order as it stands now, so it has to run before that order is
// overwritten.
void StandInBroker::unname_order(std::size_t index) {
    const Order& order = orders_[index];
    for (const std::string& name :
         {number_name(order.order_sys_id),
          reference_name(order.front_id, order.session_id, order.order_ref)}) {
        const auto named = order_names_.find(name);
        // A name may belong to an earlier order that shares it; only an entry that points to this
        // very index is removed.
        if (named != order_names_.end() && named->second == index) order_names_.erase(named);
    }
}

// Empties what belongs to the trading day. The names are cleared with the orders because they hold
// indexes into them. The login, session, price step and subscriptions belong to this process and
// stay.
void StandInBroker::clear_day() {
    orders_.clear();
    order_names_.clear();
    trades_.clear();
    positions_.clear();
    settlement_confirmed_ = false;
    max_order_ref_ = 0;
}

// Brings the book up to what the files hold. When the changes come afresh, the book is rebuilt
// from the whole state and the entries go on top; otherwise the entries apply to the book as it
// already stands. A state or entry that does not read is set aside and the call goes on with what
// could be read.
void StandInBroker::take_changes(DayFiles::Changes changes) {
    if (changes.afresh) {
        clear_day();
        if (!changes.state) return;  // no day kept yet
        try {
            if (!read_day(*changes.state)) {
                // Another day's book, or another investor's, is not this one's.
                day_files_->set_stale();
                // read_day() compares the day and investor before it adds anything, so the book is
                // still empty here. The entries belong to that other book and are left unapplied.
                return;
            }
        } catch (const std::exception& error) {
            // The state may have failed halfway, with some orders already added; they are dropped
            // so that the day starts empty and not in part.
            clear_day();
            day_files_->set_aside_state(error.what());
            return;
        }
    }
    // Entries must go in order, since each one's indexes count on those before it. That is also
    // why the loop ends at the first that fails.
    for (std::size_t i = 0; i < changes.entries.size(); ++i) {
        try {
            apply_entry(changes.entries[i]);
        } catch (const std::exception& error) {
            day_files_->set_aside_journal(i, error.what());
            // What was read up to the entry is written whole before any other copy reads the
            // files, or the entries before it would be lost with the journal.
            day_files_->write_whole(day_text());
            return;
        }
    }
}

// Fills an empty book from a whole state. It returns false, with nothing changed, for another
// broker, investor or day, and throws on text that does not read, in which case the caller must
// clear what was added.
bool StandInBroker::read_day(const std::string& text) {
    using nlohmann::json;
    const json day = json::parse(text);
    if (day.at("broker_id").get<std::string>() != scenario_.broker_id ||
        day.at("investor_id").get<std::string>() != scenario_.investor_id ||
        day.at("trading_day").get<std::string>() != scenario_.trading_day)
        return false;
    for (const json& kept : DayRecords::list(day, "orders")) {
        // The index of each order is its place in this list, which trades and later entries refer
        // to. The names are not kept in the file and are rebuilt here.
        orders_.push_back(DayRecords::order(kept, *this));
        name_order(orders_.size() - 1);
    }
    // Trades come after the orders because each is checked against the number of orders read.
    for (const json& kept : DayRecords::list(day, "trades"))
        trades_.push_back(DayRecords::trade(kept, orders_.size()));
    for (const json& kept : DayRecords::list(day, "positions")) {
        auto [key, position] = DayRecords::position(kept, *this);
        positions_.insert_or_assign(std::move(key), position);
    }
    settlement_confirmed_ = day.at("settlement_confirmed").get<bool>();
    max_order_ref_ = day.at("max_order_ref").get<std::uint64_t>();
    return true;
}

// Applies one journal entry in two passes: everything is parsed and checked into local lists, then
// put into the book. Each part of an entry may be missing, which means that part did not change.
void StandInBroker::apply_entry(const std::string& text) {
    using nlohmann::json;
    const json entry = json::parse(text);
    if (!entry.is_object()) throw std::runtime_error("not an entry");
    // Read whole first: an entry that does not read leaves the book as it was.
    std::vector<std::pair<std::size_t, Order>> orders;
    // Counts the orders as they will be once this entry is in. With three orders in the book, an
    // entry may hold index 3 and then 4; index 5 straight after 3 would leave a gap and is
    // refused.
    std::size_t order_count = orders_.size();
    if (entry.contains("orders"))
        for (const json& kept : DayRecords::list(entry, "orders")) {
            const auto index = kept.at("index").get<std::size_t>();
            if (index > order_count) throw std::runtime_error("an order out of its place");
            if (index == order_count) ++order_count;
            orders.emplace_back(index, DayRecords::order(kept, *this));
        }
    std::vector<std::pair<std::size_t, Trade>> trades;
    std::size_t trade_count = trades_.size();
    if (entry.contains("trades"))
        for (const json& kept : DayRecords::list(entry, "trades")) {
            const auto index = kept.at("index").get<std::size_t>();
            if (index > trade_count) throw std::runtime_error("a trade out of its place");
            if (index == trade_count) ++trade_count;
            // Checked against order_count and not orders_.size(), because an entry for a filled
            // order holds both the new order and its trade. With three orders in the book, a trade
            // of order 3 passes when the same entry adds that order.
            trades.emplace_back(index, DayRecords::trade(kept, order_count));
        }
    std::vector<std::pair<std::pair<std::string, char>, Position>> positions;
    if (entry.contains("positions"))
        for (const json& kept : DayRecords::list(entry, "positions"))
            positions.push_back(DayRecords::position(kept, *this));
    const bool confirms = entry.contains("settlement_confirmed");
    const bool confirmed = confirms && entry.at("settlement_confirmed").get<bool>();
    const bool refers = entry.contains("max_order_ref");
    const std::uint64_t max_order_ref = refers ? entry.at("max_order_ref").get<std::uint64_t>() : 0;

    // An entry holds each thing as it stood after its change, so one read again over a book that
    // holds it already changes nothing.
    for (auto& [index, order] : orders) {
        // The first pass has ruled out gaps, so an index is either the next free place or one
        // already filled.
        if (index == orders_.size()) {
            orders_.push_back(std::move(order));
        } else {
            // The old names go before the order is replaced; name_order() below then enters the
            // new ones, for added and replaced orders alike.
            unname_order(index);
            orders_[index] = std::move(order);
        }
        name_order(index);
    }
    for (auto& [index, trade] : trades) {
        if (index == trades_.size())
            trades_.push_back(std::move(trade));
        else
            trades_[index] = std::move(trade);
    }
    for (auto& [key, position] : positions) {
        // Zero lots is how an entry says that a position was closed out. It is erased, since the
        // book holds no empty positions and the position query would otherwise show a row for it.
        if (position.lots == 0)
            positions_.erase(key);
        else
            positions_.insert_or_assign(std::move(key), position);
    }
    if (confirms) settlement_confirmed_ = confirmed;
    if (refers) max_order_ref_ = max_order_ref;
}

// Writes the whole book in the form read_day() takes back, with the broker, investor and day that
// tell whose it is. Orders and trades keep their order, as their place is their index.
std::string StandInBroker::day_text() const {
    using nlohmann::json;
    json orders = json::array();
    for (const Order& order : orders_) orders.push_back(DayRecords::order(order));
    json trades = json::array();
    for (const Trade& trade : trades_) trades.push_back(DayRecords::trade(trade));
    json positions = json::array();
    for (const auto& [key, position] : positions_)
        positions.push_back(DayRecords::position(key, position));
    const json day = {
        {"broker_id", scenario_.broker_id},     {"investor_id", scenario_.investor_id},
        {"trading_day", scenario_.trading_day}, {"settlement_confirmed", settlement_confirmed_},
        {"orders", std::move(orders)},          {"trades", std::move(trades)},
        {"positions", std::move(positions)},    {"max_order_ref", max_order_ref_}};
    return day.dump(2) + "\n";
}

// Compares the book with the mark its DayCall made and writes just the difference, in the form
// apply_entry() reads. If five orders stood at the mark and the call cancelled the one at index 2,
// the entry holds that order alone, whole and with its index. No difference gives an empty string.
std::string StandInBroker::change_entry() const {
    using nlohmann::json;
    json entry = json::object();
    json orders = json::array();
    // The orders it changed, then those it added.
    std::vector<std::size_t> changed;
    // An order added during this call is written by the loop further down; without this test one
    // that was also changed would appear twice.
    for (const std::size_t index : mark_.changed_orders)
        if (index < mark_.orders) changed.push_back(index);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (std::size_t index = mark_.orders; index < orders_.size(); ++index)
        changed.push_back(index);
    for (const std::size_t index : changed) {
        json kept = DayRecords::order(orders_[index]);
        kept["index"] = index;
        orders.push_back(std::move(kept));
    }
    if (!orders.empty()) entry["orders"] = std::move(orders);
    json trades = json::array();
    // Trades are only ever added during a call, so those past the mark are all there is to write.
    for (std::size_t index = mark_.trades; index < trades_.size(); ++index) {
        json kept = DayRecords::trade(trades_[index]);
        kept["index"] = index;
        trades.push_back(std::move(kept));
    }
    if (!trades.empty()) entry["trades"] = std::move(trades);
    json positions = json::array();
    // Keys are listed by insert() even when the position is gone, because the book alone could not
    // tell that it had been there.
    for (const auto& key : mark_.changed_positions) {
        // A position closed out is gone from the book: no lots.
        const auto found = positions_.find(key);
        positions.push_back(
            DayRecords::position(key, found == positions_.end() ? Position{} : found->second));
    }
    if (!positions.empty()) entry["positions"] = std::move(positions);
    if (settlement_confirmed_ != mark_.settlement_confirmed)
        entry["settlement_confirmed"] = settlement_confirmed_;
    if (max_order_ref_ != mark_.max_order_ref) entry["max_order_ref"] = max_order_ref_;
    // Written without indentation, so an entry stays on one line; line breaks within its strings
    // are escaped.
    return entry.empty() ? std::string() : entry.dump();
}

// Matches the whole name exactly and gives null for an unknown one. The pointer leads into the
// scenario and stays good as long as its instrument list is not changed.
const BrokerInstrument* StandInBroker::find_instrument(std::string_view instrument) const {
    for (const BrokerInstrument& known : scenario_.instruments)
        if (known.instrument == instrument) return &known;
    return nullptr;
}

// Even steps give the bid, odd steps the ask, so the price moves between ticks even where the path
// stays level.
double StandInBroker::last_price(const BrokerInstrument& instrument) const {
    // The last trade alternates between the two sides of the book.
    const BrokerQuote quote = broker_quote(instrument, offset());
    return step_ % 2 == 0 ? quote.bid : quote.ask;
}

// The path repeats from its start when it runs out: with offsets 0, 1, -1, step 4 lands on index 1
// and gives 1. The path must hold at least one value, as a remainder by zero is undefined.
std::int32_t StandInBroker::offset() const {
    return scenario_.path[step_ % scenario_.path.size()];
}

// The front address is all that decides here. A wrong one is answered with a disconnect record and
// not an error result, so the caller learns of it through its callbacks, as it would from a
// network.
BrokerAnswer StandInBroker::init(std::int32_t api, std::string_view front) {
    const std::string& expected =
        api == kMarketDataApi ? scenario_.market_data_front : scenario_.trading_front;
    BrokerAnswer answer;
    if (front != expected) {
        // Nothing listens there: the API reports the connection it could not read from.
        auto payload = broker_payload(kFrontDisconnected);
        put_i32(payload, 0, kNetworkReadFailed);
        answer.records.push_back(broker_record(kFrontDisconnected, api, 0, std::move(payload)));
        return answer;
    }
    answer.records.push_back(broker_record(kFrontConnected, api, 0, {}));
    return answer;
}

// Answers with nothing but an error number, 0 meaning accepted. The outcome is not kept, so
// login() does not depend on it.
BrokerAnswer StandInBroker::authenticate(std::string_view broker_id, std::string_view user_id,
                                         std::int32_t request_id) {
    BrokerAnswer answer;
    auto payload = broker_payload(kAuthenticated);
    if (broker_id != scenario_.broker_id || user_id != scenario_.user_id)
        put_i32(payload, 0, kBadLogin);
    answer.records.push_back(
        broker_record(kAuthenticated, kTraderApi, request_id, std::move(payload)));
    return answer;
}

// Answers one record whose first field is the error number, 0 for a good login. Both APIs get a
// session number, but only the trading login is remembered. A refused login leaves an earlier good
// one in force.
BrokerAnswer StandInBroker::login(std::int32_t api, std::string_view broker_id,
                                  std::string_view user_id, std::string_view password,
                                  std::int32_t request_id) {
    BrokerAnswer answer;
    auto payload = broker_payload(kLoggedIn);
    const bool known = broker_id == scenario_.broker_id && user_id == scenario_.user_id &&
                       password == scenario_.password;
    if (!known) {
        put_i32(payload, 0, kBadLogin);
    } else {
        const std::int32_t session_id = new_broker_session_id();
        put_i32(payload, 4, scenario_.front_id);
        put_i32(payload, 8, session_id);
        put_text(payload, 12, 9, scenario_.trading_day);
        // As a front does, the largest order reference the investor used on the day, in any
        // session: a new session numbers its orders after it, so that no two orders of the day
        // share a reference.
        const DayCall day(*this);
        // Read after the DayCall has taken in the files, so that references used by other
        // processes on the same day count too.
        put_text(payload, 21, 13, std::to_string(max_order_ref_));
        if (api == kTraderApi) {
            // These two open the trading calls: the flag is tested by orders, account queries and
            // the confirmation, and the session number is stamped on each order that follows.
            trading_logged_in_ = true;
            session_id_ = session_id;
        }
    }
    answer.records.push_back(broker_record(kLoggedIn, api, request_id, std::move(payload)));
    // A trading front tells a new session where each instrument's market stands: here every one
    // trades continuously.
    if (known && api == kTraderApi)
        for (const BrokerInstrument& instrument : scenario_.instruments) {
            auto status = broker_payload(kInstrumentStatus);
            put_text(status, 0, 9, instrument.exchange);
            put_text(status, 9, 81, instrument.instrument);
            // Goes out as the character's code, 50, and not as the number 2.
            put_i32(status, 92, '2');
            answer.records.push_back(
                broker_record(kInstrumentStatus, kTraderApi, 0, std::move(status)));
        }
    return answer;
}

// Worked out from the positions each time, so there is no running total to keep in step. Positions
// that cost 50000 at a rate of 0.1 use 5000.
double StandInBroker::used_margin() const {
    double margin = 0;
    for (const auto& [key, position] : positions_) margin += position.cost * scenario_.margin_rate;
    return margin;
}

// Shared by the status query and the confirmation's answer, whose kinds have records of the same
// size.
std::vector<unsigned char> StandInBroker::settlement_status_payload() const {
    auto payload = broker_payload(kSettlementStatus);
    put_i32(payload, 0, 1);
    put_text(payload, 4, 11, scenario_.broker_id);
    put_text(payload, 15, 13, scenario_.investor_id);
    put_text(payload, 45, 9, scenario_.trading_day);
    return payload;
}

// Answers the queries about the account, one kind per call. A caller not logged in, or asking for
// another account, gets an ordinary answer without a row; a result of -4 with no records means an
// unknown kind or a statement that does not convert. An empty investor id stands for the
// scenario's own.
BrokerAnswer StandInBroker::query_account(std::int32_t kind, std::string_view broker_id,
                                          std::string_view investor_id, std::int32_t request_id) {
    BrokerAnswer answer;
    if (!trading_logged_in_ || broker_id != scenario_.broker_id ||
        (!investor_id.empty() && investor_id != scenario_.investor_id)) {
        answer.records.push_back(no_row(kind, request_id));
        return answer;
    }
    const DayCall day(*this);
    std::vector<std::vector<unsigned char>> rows;
    switch (kind) {
        case kInvestor: {
            auto payload = broker_payload(kInvestor);
            put_i32(payload, 0, 1);
            put_text(payload, 4, 11, scenario_.broker_id);
            put_text(payload, 15, 13, scenario_.investor_id);
            put_i32(payload, 28, 1);
            rows.push_back(std::move(payload));
            break;
        }
        case kTradingAccount: {
            auto payload = broker_payload(kTradingAccount);
            put_i32(payload, 0, 1);
            put_text(payload, 4, 11, scenario_.broker_id);
            put_text(payload, 15, 13, scenario_.account_id);
            put_text(payload, 28, 4, scenario_.currency);
            put_text(payload, 32, 9, scenario_.trading_day);
            const double margin = used_margin();
            // The balance is the scenario's and does not move with trades or prices; only the
            // margin does. A balance of 100000 with 5000 of margin leaves 95000 at offset 56.
            put_f64(payload, 48, scenario_.balance);
            put_f64(payload, 56, scenario_.balance - margin);
            put_f64(payload, 64, margin);
            rows.push_back(std::move(payload));
            break;
        }
        case kPosition:
            for (const auto& [key, position] : positions_) {
                // Cannot be null: insert() takes only listed instruments into the book, and so
                // does the reading of the day files.
                const BrokerInstrument* instrument = find_instrument(key.first);
                auto payload = broker_payload(kPosition);
                put_i32(payload, 0, 1);
                put_text(payload, 4, 11, scenario_.broker_id);
                put_text(payload, 15, 13, scenario_.investor_id);
                put_text(payload, 28, 9, instrument->exchange);
                put_text(payload, 37, 81, instrument->instrument);
                put_text(payload, 118, 9, scenario_.trading_day);
                // The side is '2' for a long position and '3' for a short one, sent as the
                // character's code.
                put_i32(payload, 144, key.second);
                put_i32(payload, 148, '1');
                put_i32(payload, 152, '1');  // today's
                put_i32(payload, 156, position.lots);
                put_i32(payload, 160, position.lots);
                put_f64(payload, 176, position.cost);
                put_f64(payload, 184, position.cost);
                // Marked to the market as a broker marks it: the book's last trade now against
                // what the lots cost.
                const double marked =
                    last_price(*instrument) * position.lots * instrument->multiple;
                // A long position gains when the market is worth more than its cost, a short one
                // when it is worth less. Two lots bought at 100 with a multiple of 10 cost 2000;
                // at a last price of 101 they are worth 2020, so a long shows 20 and a short -20.
                put_f64(payload, 192,
                        key.second == '2' ? marked - position.cost : position.cost - marked);
                put_f64(payload, 216, position.cost * scenario_.margin_rate);
                rows.push_back(std::move(payload));
            }
            break;
        case kSettlementStatus:
            // A day not yet confirmed answers without a row, which is how the caller can tell that
            // it still has to confirm.
            if (settlement_confirmed_) rows.push_back(settlement_status_payload());
            break;
        case kSettlementInfo: {
            const auto text = to_code_page_936(scenario_.statement);
            if (!text) {
                answer.result = -4;
                return answer;
            }
            const auto parts = statement_parts(*text, kStatementPart);
            // Each part is a row with its place in the sequence, counted from 0, so the text can
            // be joined again. An empty statement has no parts and is answered without a row.
            for (std::size_t i = 0; i < parts.size(); ++i) {
                auto payload = broker_payload(kSettlementInfo);
                put_i32(payload, 0, 1);
                put_text(payload, 4, 11, scenario_.broker_id);
                put_text(payload, 15, 13, scenario_.investor_id);
                put_text(payload, 28, 13, scenario_.account_id);
                put_text(payload, 41, 4, scenario_.currency);
                put_text(payload, 45, 9, scenario_.statement_day);
                put_i32(payload, 64, static_cast<std::int32_t>(i));
                put_i32(payload, 68, 1);
                // The width is kStatementPart plus one for the terminating zero, so put_text()
                // does not cut a full part. The two have to change together.
                put_text(payload, 72, 501, parts[i]);
                rows.push_back(std::move(payload));
            }
            break;
        }
        default:
            answer.result = -4;
            return answer;
    }
    answer_rows(answer, kind, request_id, std::move(rows));
    return answer;
}

// Writes the front part that order and trade records share, up to byte 160. Beyond that the two
// layouts part ways, so nothing further may be added here.
void StandInBroker::put_order_fields(std::vector<unsigned char>& payload,
                                     const Order& order) const {
    put_i32(payload, 0, 1);
    put_text(payload, 4, 11, scenario_.broker_id);
    put_text(payload, 15, 13, scenario_.investor_id);
    put_text(payload, 28, 9, order.instrument->exchange);
    put_text(payload, 37, 81, order.instrument->instrument);
    put_text(payload, 118, 9, scenario_.trading_day);
    put_text(payload, 127, 13, order.order_ref);
    put_text(payload, 140, 21, order.order_sys_id);
}

// Shows an order as it stands at this moment, so insert() calls it again after each change of
// status. The kind only labels the record: pushes and query answers have the same layout and size.
PendingRecord StandInBroker::order_record(const Order& order, std::int32_t kind) const {
    auto payload = broker_payload(kOrderPush);
    put_order_fields(payload, order);
    put_i32(payload, 164, order.front_id);
    put_i32(payload, 168, order.session_id);
    put_i32(payload, 176, order.volume);
    put_i32(payload, 180, order.traded);
    // Status '0' is filled and '5' cancelled. A cancelled order of 5 lots with none traded has 0
    // left to trade, not 5, hence the test before the subtraction.
    const bool ended = order.status == '0' || order.status == '5';
    put_i32(payload, 184, ended ? 0 : order.volume - order.traded);
    put_i32(payload, 188, order.direction);
    put_i32(payload, 192, order.offset);
    put_i32(payload, 196, order.hedge);
    put_i32(payload, 200, order.status);
    put_i32(payload, 204, order.submit_status);
    put_i32(payload, 208, '2');  // a limit price
    put_i32(payload, 212, '3');  // for the day
    put_f64(payload, 216, order.price);
    return broker_record(kind, kTraderApi, 0, std::move(payload));
}

// Direction, offset and hedge come from the order, as the trade keeps only what is its own. The
// order must already be in orders_.
PendingRecord StandInBroker::trade_record(const Trade& trade, std::int32_t kind) const {
    const Order& order = orders_[trade.order];
    auto payload = broker_payload(kTradePush);
    put_order_fields(payload, order);
    put_text(payload, 161, 21, trade.trade_id);
    put_i32(payload, 184, order.direction);
    put_i32(payload, 188, order.offset);
    put_i32(payload, 192, order.hedge);
    put_i32(payload, 196, trade.volume);
    put_f64(payload, 200, trade.price);
    return broker_record(kind, kTraderApi, 0, std::move(payload));
}

// Builds the book from the scenario and the current step. Prices, volumes and the counter repeat
// for the same step; only the day and time fields follow the clock.
PendingRecord StandInBroker::depth_record(const BrokerInstrument& instrument,
                                          std::int32_t kind) const {
    const BrokerQuote quote = broker_quote(instrument, offset());
    const ExchangeTime now = exchange_time_now();
    auto payload = broker_payload(kDepth);
    put_text(payload, 0, 9, instrument.exchange);
    put_text(payload, 9, 81, instrument.instrument);
    put_text(payload, 90, 9, scenario_.trading_day);
    put_text(payload, 99, 9, now.day);
    put_text(payload, 108, 9, now.time);
    put_i32(payload, 120, now.millisecond);
    put_i32(payload, 124, static_cast<std::int32_t>(1000 + step_));
    put_f64(payload, 128, last_price(instrument));
    // These fields come from the starting bid and not from the moving quote, so they stay the same
    // over all ticks. For a bid of 100 and a tick of 0.5 they are 100, 105, 95, 110 and 90, then
    // 100 again.
    put_f64(payload, 136, instrument.bid);
    put_f64(payload, 152, instrument.bid + 10 * instrument.tick);
    put_f64(payload, 160, instrument.bid - 10 * instrument.tick);
    put_f64(payload, 168, std::round(instrument.bid * 1.1));
    put_f64(payload, 176, std::round(instrument.bid * 0.9));
    put_f64(payload, 184, instrument.bid);
    put_f64(payload, 200, 20000);
    // Each level lies one tick further out on both sides, and its volume grows with depth. `extra`
    // runs through 0 to 3 as steps pass, added to the bid and taken from 3 for the ask. At step 1
    // with a base volume of 10, level 0 shows 11 bid and 12 asked, and level 3 shows 16 and 22.
    for (std::size_t level = 0; level < 5; ++level) {
        const auto depth = static_cast<double>(level);
        const auto extra = static_cast<std::int32_t>((step_ + level) % 4);
        put_f64(payload, 208 + 8 * level, quote.bid - depth * instrument.tick);
        put_f64(payload, 248 + 8 * level, quote.ask + depth * instrument.tick);
        put_i32(payload, 288 + 4 * level,
                instrument.volume + 2 * static_cast<std::int32_t>(level) + extra);
        put_i32(payload, 308 + 4 * level,
                instrument.volume + 3 * static_cast<std::int32_t>(level) + (3 - extra));
    }
    // The same book goes out through either API: pushed to subscribers by the market-data one, or
    // as the answer to a query by the trader one.
    return broker_record(kind, kind == kDepth ? kMarketDataApi : kTraderApi, 0, std::move(payload));
}

// Depth is answered without a DayCall, since it reads the scenario and the step but nothing of the
// day's book. An unknown instrument gets an answer without a row.
BrokerAnswer StandInBroker::query_orders(std::int32_t kind, std::string_view instrument,
                                         std::int32_t request_id) {
    BrokerAnswer answer;
    if (kind == kDepthAnswer) {
        if (const BrokerInstrument* known = find_instrument(instrument)) {
            PendingRecord record = depth_record(*known, kDepthAnswer);
            record.request_id = request_id;
            answer.records.push_back(std::move(record));
        } else {
            answer.records.push_back(no_row(kDepthAnswer, request_id));
        }
        return answer;
    }
    const DayCall day(*this);
    std::vector<std::vector<unsigned char>> rows;
    if (kind == kOrderAnswer) {
        // Only the payload is kept from each record; answer_rows() wraps it anew with the
        // request's number and the flag for the last row.
        for (const Order& order : orders_) rows.push_back(order_record(order, kind).payload);
    } else if (kind == kTradeAnswer) {
        for (const Trade& trade : trades_) rows.push_back(trade_record(trade, kind).payload);
    } else {
        answer.result = -4;
        return answer;
    }
    answer_rows(answer, kind, request_id, std::move(rows));
    return answer;
}

// Unlike the queries, this needs the investor id spelled out: an empty one is refused with -4 and
// no record.
BrokerAnswer StandInBroker::confirm_settlement(std::string_view broker_id,
                                               std::string_view investor_id,
                                               std::int32_t request_id) {
    BrokerAnswer answer;
    if (!trading_logged_in_ || broker_id != scenario_.broker_id ||
        investor_id != scenario_.investor_id) {
        answer.result = -4;
        return answer;
    }
    DayCall day(*this);
    settlement_confirmed_ = true;
    // Confirming a second time is harmless: the flag equals its mark, so the entry is empty and
    // nothing is written.
    day.changed = true;
    answer.records.push_back(
        broker_record(kSettlementConfirmed, kTraderApi, request_id, settlement_status_payload()));
    return answer;
}

// Answers 0 for the scenario's trading day and -5 for any other text; the book is not consulted.
std::int32_t StandInBroker::check_day(std::string_view trading_day) const {
    return trading_day == scenario_.trading_day ? 0 : -5;
}

// The list comes from the scenario alone, so it needs neither a login nor the day's lock.
BrokerAnswer StandInBroker::query_instruments(std::int32_t request_id) {
    std::vector<std::vector<unsigned char>> rows;
    for (const BrokerInstrument& instrument : scenario_.instruments) {
        auto payload = broker_payload(kInstrument);
        put_i32(payload, 0, 1);
        put_text(payload, 4, 9, instrument.exchange);
        put_text(payload, 13, 81, instrument.product);
        put_text(payload, 94, 81, instrument.instrument);
        // The bridge hands names over in UTF-8; only the statement keeps the front's code page.
        put_text(payload, 175, 244, instrument.name);
        put_text(payload, 419, 9, instrument.expiry);
        put_i32(payload, 428, instrument.year);
        put_i32(payload, 432, instrument.month);
        put_i32(payload, 436, instrument.multiple);
        put_i32(payload, 440, '1');  // a future
        put_i32(payload, 444, 1);    // trading
        put_f64(payload, 448, instrument.tick);
        rows.push_back(std::move(payload));
    }
    BrokerAnswer answer;
    answer_rows(answer, kInstrument, request_id, std::move(rows));
    return answer;
}

// The answer always names the instrument asked for, with an error number at byte 84 that is 0 when
// it is known. An unknown instrument gets that one record and is never added to the subscriptions.
BrokerAnswer StandInBroker::subscription(std::string_view instrument, bool subscribe) {
    BrokerAnswer answer;
    const std::int32_t kind = subscribe ? kSubscribed : kUnsubscribed;
    auto payload = broker_payload(kind);
    put_text(payload, 0, 81, instrument);
    const BrokerInstrument* known = find_instrument(instrument);
    if (known == nullptr) {
        put_i32(payload, 84, kNoInstrument);
        put_text(payload, 88, 244, "CTP: instrument not found");
    }
    answer.records.push_back(broker_record(kind, kMarketDataApi, 0, std::move(payload)));
    const auto held = std::find(subscribed_.begin(), subscribed_.end(), instrument);
    if (known == nullptr) return answer;
    // Subscribing again is answered as a success, but the name is not added twice, so each tick
    // still sends one depth record for it.
    if (subscribe && held == subscribed_.end()) {
        subscribed_.emplace_back(instrument);
        // The front sends the book at once, then as it moves.
        answer.records.push_back(depth_record(*known, kDepth));
    } else if (!subscribe && held != subscribed_.end()) {
        subscribed_.erase(held);
    }
    return answer;
}

// Takes the order's reference, exchange and exchange number from the request itself, so the sender
// can match the refusal to what it sent. No order needs to exist in the book for that.
PendingRecord StandInBroker::refusal(std::int32_t kind, const unsigned char* record,
                                     std::int32_t error_id, std::int32_t request_id) const {
    auto payload = broker_payload(kind);
    put_text(payload, 0, 11, scenario_.broker_id);
    put_text(payload, 11, 13, scenario_.investor_id);
    put_text(payload, 24, 13, read_text(record, 114, 13));
    put_text(payload, 37, 9, read_text(record, 24, 9));
    put_text(payload, 46, 21, read_text(record, 127, 21));
    put_i32(payload, 68, error_id);
    return broker_record(kind, kTraderApi, request_id, std::move(payload));
}

// The entry to both inserts and cancels; flag 0 inserts and anything else cancels. -1 means no
// record or no trading login, -4 another account, both without records. A refusal by the broker is
// different: the result stays as it is by default and a refusal record tells the reason. The
// caller must pass the full fixed layout, of which insert() reads up to byte 183.
BrokerAnswer StandInBroker::order(const unsigned char* record, std::uint8_t flag,
                                  std::int32_t request_id) {
    if (record == nullptr || !trading_logged_in_) return {-1, {}};
    if (read_text(record, 0, 11) != scenario_.broker_id ||
        read_text(record, 11, 13) != scenario_.investor_id)
        return {-4, {}};
    DayCall day(*this);
    // Set before the outcome is known, because even a refused insert can raise the largest
    // reference, which has to be kept.
    day.changed = true;
    return flag == 0 ? insert(record, request_id) : cancel(record, request_id);
}

// Checks the order, reports it as submitted and then accepted, and decides at once whether it
// trades. It fills whole or not at all. One that does not reach the quote stays working in orders_
// until cancelled; tick() moves the prices but fills nothing.
BrokerAnswer StandInBroker::insert(const unsigned char* record, std::int32_t request_id) {
    BrokerAnswer answer;
    Order order;
    order.instrument = find_instrument(read_text(record, 33, 81));
    const std::string exchange = read_text(record, 24, 9);
    if (order.instrument == nullptr ||
        (!exchange.empty() && exchange != order.instrument->exchange)) {
        answer.records.push_back(refusal(kInsertRefused, record, kNoInstrument, request_id));
        return answer;
    }
    order.order_ref = read_text(record, 114, 13);
    // Every reference a session sends counts, a refused order's too.
    if (const auto value = order_ref_value(order.order_ref); value && *value > max_order_ref_)
        max_order_ref_ = *value;
    // The session comes from the login and not from the record, so an order belongs to the session
    // that sent it, and a cancel by reference must name that session.
    order.front_id = scenario_.front_id;
    order.session_id = session_id_;
    order.volume = read_i32(record, 156);
    order.direction = static_cast<char>(read_i32(record, 160));
    order.offset = static_cast<char>(read_i32(record, 164));
    order.hedge = static_cast<char>(read_i32(record, 168));
    order.price = read_f64(record, 176);
    // '0' opens a position; every other offset is treated as a close, whichever day the lots are
    // from.
    const bool closes = order.offset != '0';
    // A close sells a long position and buys back a short one.
    const char held_side = order.direction == '0' ? '3' : '2';
    if (closes) {
        const auto position = positions_.find({order.instrument->instrument, held_side});
        // Both a missing position and one with too few lots are refused before anything is added
        // to the book. The close further down relies on this: it finds the position present and
        // with lots to divide by.
        if (position == positions_.end() || position->second.lots < order.volume) {
            answer.records.push_back(
                refusal(kInsertRefused, record, kCloseBeyondPosition, request_id));
            return answer;
        }
    }

    // Submitted, then accepted by the exchange with its number.
    answer.records.push_back(order_record(order, kOrderPush));
    // Set after the first record is built, so the submitted order shows no exchange number yet and
    // the accepted one does.
    order.order_sys_id = new_exchange_number();
    order.status = '3';
    order.submit_status = '3';
    answer.records.push_back(order_record(order, kOrderPush));

    const auto price =
        broker_fill_price(order.direction, order.price, broker_quote(*order.instrument, offset()));
    // The order is copied into the book as accepted, before any fill, so a working order and a
    // filled one are entered in the same way.
    orders_.push_back(order);
    name_order(orders_.size() - 1);
    if (!price) return answer;

    // A reference into orders_, valid just as long as no further order is added.
    Order& filled = orders_.back();
    filled.traded = filled.volume;
    filled.status = '0';
    trades_.push_back(Trade{new_exchange_number(), orders_.size() - 1, filled.volume, *price});
    // What the lots are worth in money: 2 lots at 100 with a multiple of 10 make 2000.
    const double value = *price * filled.volume * filled.instrument->multiple;
    if (closes) {
        Position& position = positions_[{filled.instrument->instrument, held_side}];
        // Lots leave at the average cost and not at the price of the closing trade, so the average
        // of those that remain does not move. From 4 lots costing 4000, closing 1 leaves 3 lots at
        // 3000.
        const double average = position.cost / position.lots;
        position.lots -= filled.volume;
        position.cost = average * position.lots;
        // After this `position` may refer to an erased entry and must not be used again.
        if (position.lots == 0) positions_.erase({filled.instrument->instrument, held_side});
        // Listed even when the position was just erased, so that the entry records it with zero
        // lots and other copies drop it too.
        mark_.changed_positions.emplace_back(filled.instrument->instrument, held_side);
    } else {
        const char side = filled.direction == '0' ? '2' : '3';
        // A first trade on this side creates the position here with zero lots and cost, so opening
        // and adding to it need no separate cases.
        Position& position = positions_[{filled.instrument->instrument, side}];
        position.lots += filled.volume;
        position.cost += value;
        mark_.changed_positions.emplace_back(filled.instrument->instrument, side);
    }
    // The order's new state goes out before the trade, so the receiver gets the submitted,
    // accepted and filled states first and the trade last.
    answer.records.push_back(order_record(filled, kOrderPush));
    answer.records.push_back(trade_record(trades_.back(), kTradePush));
    return answer;
}

// Finds the order by name and ends it if it is still working. An exchange number, when given,
// decides alone, and the reference fields are then ignored.
BrokerAnswer StandInBroker::cancel(const unsigned char* record, std::int32_t request_id) {
    BrokerAnswer answer;
    const std::string order_ref = read_text(record, 114, 13);
    const std::string order_sys_id = read_text(record, 127, 21);
    const std::int32_t front_id = read_i32(record, 148);
    const std::int32_t session_id = read_i32(record, 152);
    // An order is named by its session's reference, or by the exchange's number.
    const auto named =
        order_names_.find(order_sys_id.empty() ? reference_name(front_id, session_id, order_ref)
                                               : number_name(order_sys_id));
    if (named == order_names_.end()) {
        answer.records.push_back(refusal(kCancelRefused, record, kNoOrderToCancel, request_id));
        return answer;
    }
    Order& found = orders_[named->second];
    // Only an accepted order, status '3', can be cancelled; one that is filled ('0') or already
    // cancelled ('5') is refused as ended.
    if (found.status != '3') {
        answer.records.push_back(refusal(kCancelRefused, record, kOrderEnded, request_id));
        return answer;
    }
    found.status = '5';
    // The order was in the book before this call, so its number does not pass the mark; without
    // this entry change_entry() would miss the cancellation and other copies would still see the
    // order working.
    mark_.changed_orders.push_back(named->second);
    answer.records.push_back(order_record(found, kOrderPush));
    return answer;
}

// Moves the shared step on by one, and with it the quotes of all instruments, including those that
// orders are filled against. Depth is returned for the subscribed instruments alone, in the order
// they were subscribed. The day's book and its files are not touched.
std::vector<PendingRecord> StandInBroker::tick() {
    ++step_;
    std::vector<PendingRecord> records;
    for (const std::string& instrument : subscribed_)
        if (const BrokerInstrument* known = find_instrument(instrument))
            records.push_back(depth_record(*known, kDepth));
    return records;
}

}  // namespace ozmira_ctp_stand_in
