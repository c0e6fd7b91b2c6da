// Small records shaped like the system's own, declared here so the codec's rules can be tested
// before (and independently of) the real record modules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"

namespace fixture {

namespace codec = ozmira_shared::codec;

// The texts for these values stand in Describe<Status>, so a new enumerator needs its own pair
// there.
enum class Status : std::uint8_t { working, part_filled, filled, cancelled };
enum class OrderType : std::uint8_t { limit, market, stop_limit };

// Refuses unknown members.
struct Guard {
    std::vector<std::string> native_ids;
    std::int32_t desired_total = 0;
    std::string reservation;
    // Compares member by member, so a member added to the record takes part in equality without a
    // change here.
    friend bool operator==(const Guard&, const Guard&) = default;
};

// All members defaulted: any prefix of the array form reads.
struct Stamps {
    // An empty optional is distinct from a stamp of 0: the empty one is left out of the text,
    // while 0 is written.
    std::optional<std::uint64_t> received_ms;
    std::optional<std::uint64_t> sent_ms;
    std::optional<double> chart_ms;
    friend bool operator==(const Stamps&, const Stamps&) = default;
};

// Every member kind in one record.
struct Price {
    std::string contract_id;
    Stamps latency;
    std::optional<double> last_price;
    std::optional<std::int32_t> volume;
    std::optional<Status> status;
    // An element may itself be empty, so a leg without a status still keeps its position in the
    // list.
    std::vector<std::optional<Status>> legs;
    std::map<std::string, std::string> labels;
    bool halted = false;
    friend bool operator==(const Price&, const Price&) = default;
};

// Serialized under another name.
struct PriceEnvelope {
    std::string subject;
    Price price;
    friend bool operator==(const PriceEnvelope&, const PriceEnvelope&) = default;
};

// First alternative of Action, so a default-constructed Action holds a NewOrder with a limit type,
// price 0 and 0 lots.
struct NewOrder {
    std::string client_order_id;
    OrderType order_type = OrderType::limit;
    double price = 0;
    std::int32_t lots = 0;
    friend bool operator==(const NewOrder&, const NewOrder&) = default;
};

// With order_type empty this writes the same members as an AmendOrder with no price: for "A1" both
// give just client_order_id. Only the tag that Action adds tells the two apart.
struct CancelOrder {
    std::string client_order_id;
    std::optional<OrderType> order_type;
    friend bool operator==(const CancelOrder&, const CancelOrder&) = default;
};

struct AmendOrder {
    std::string client_order_id;
    // Optional here but a plain double in NewOrder: an amendment can leave the price out, and an
    // empty price is not the same as a price of 0.
    std::optional<double> price;
    friend bool operator==(const AmendOrder&, const AmendOrder&) = default;
};

// A type of its own rather than an alias, so that Describe can be specialized for it. The order of
// the alternatives matters: the tags in its description name no types and pair with them by
// position. Equality comes from the variant base, which compares the held alternative first, so a
// CancelOrder and an AmendOrder with the same id are unequal.
struct Action : std::variant<NewOrder, CancelOrder, AmendOrder> {
    using variant::variant;
};

struct Target {
    std::string adapter_type;
    std::string connection_id;
    std::uint64_t worker_generation = 0;
    friend bool operator==(const Target&, const Target&) = default;
};

// The connection_id here and the one inside target are separate members; nothing in the record
// keeps them equal.
struct Request {
    std::optional<Target> target;
    std::optional<std::string> connection_id;
    std::optional<std::string> routing_account;
    Action action;
    friend bool operator==(const Request&, const Request&) = default;
};

// The cancel request whose sorted text is the payload hash's worked example.
inline Request cancel_request() {
    // Writes target with its three members, connection_id "c1", routing_account "ACC", and an
    // action tagged "cancel" whose payload holds only client_order_id "A1". Sorted by name, the
    // outer members come as action, connection_id, routing_account, target. Changing any value
    // here changes the text and so its hash.
    Request r;
    r.target = Target{"vkm", "c1", 3};
    r.connection_id = "c1";
    r.routing_account = "ACC";
    // The inherited variant constructor turns the CancelOrder into an Action, which is then
    // assigned. The empty order_type is left out of the text, so it does not enter the hash as a
    // member.
    r.action = CancelOrder{"A1", std::nullopt};
    return r;
}

// A wrapper whose payload's members stand beside its own.
template <class T>
struct Event {
    std::optional<Target> target;
    // Flattened by the description, so T has to be a declared record; a plain string here, for
    // example, would have no member names to write.
    T payload;
    friend bool operator==(const Event&, const Event&) = default;
};

// Nothing ties success to data or error: a default Ack is a failure with neither, and callers set
// the three independently.
template <class T>
struct Ack {
    bool success = false;
    std::optional<T> data;
    std::optional<std::string> error;
    friend bool operator==(const Ack&, const Ack&) = default;
};

struct Constant {
    double value = 0;
    friend bool operator==(const Constant&, const Constant&) = default;
};
struct MarketData {
    std::string contract_id;
    std::string field;
    friend bool operator==(const MarketData&, const MarketData&) = default;
};
// MarketData comes first, so a default-constructed Operand holds an empty MarketData, and the tags
// in the description must keep this order.
struct Operand : std::variant<MarketData, Constant> {
    using variant::variant;
};
// The same union over alternatives that refuse members of other names.
struct StrictMarketData {
    std::string contract_id;
    friend bool operator==(const StrictMarketData&, const StrictMarketData&) = default;
};
struct StrictConstant {
    double value = 0;
    friend bool operator==(const StrictConstant&, const StrictConstant&) = default;
};
// Neither alternative declares the tag's name, yet both refuse unknown members, and here the tag
// stands in the same object as their members.
struct StrictOperand : std::variant<StrictMarketData, StrictConstant> {
    using variant::variant;
};
// Has the same alternatives as StrictOperand but must be a distinct type, because a type has one
// Describe specialization and so one way of tagging.
struct StrictPayload : std::variant<StrictMarketData, StrictConstant> {
    using variant::variant;
};

// Every value a float member may hold.
struct Sample {
    double value = 0;
    // Compares doubles with ==, so a Sample holding NaN is unequal even to itself, and -0.0 equals
    // 0.0. A test of either value has to look at the number itself, not at record equality.
    friend bool operator==(const Sample&, const Sample&) = default;
};

struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};

// Every member type the record reader reads in its plain form itself, required and optional.
// Scalars<true> declares the same members through codecs of another name, which the record reader
// always calls: both must read any one text to the same record or the same error.
template <bool Called>
struct Scalars {
    std::string text;
    bool flag = false;
    double f64 = 0;
    // The four integer members differ in width and sign, so their limits differ: 4294967295 fits
    // u32 and i64 but not i32, and -1 fits only the signed two.
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    // From here the members repeat the seven above as optionals, in the same order.
    std::optional<std::string> optional_text;
    std::optional<bool> optional_flag;
    std::optional<double> optional_f64;
    std::optional<std::int32_t> optional_i32;
    std::optional<std::int64_t> optional_i64;
    std::optional<std::uint32_t> optional_u32;
    std::optional<std::uint64_t> optional_u64;
    // Takes two records of the same Scalars type. Scalars<true> and Scalars<false> are unrelated
    // types, so results read through the two have to be compared member by member or through their
    // text.
    friend bool operator==(const Scalars&, const Scalars&) = default;
};

// The built-in codec of T under another name: a member codec of its own, to the record reader.
template <class T>
struct Called : codec::Codec<T> {};

}  // namespace fixture

// A specialization belongs to the codec's namespace, so helpers such as enumeration, record and
// field are found without qualification. It must be declared before anything instantiates the
// codec for its type.
template <>
struct ozmira_shared::codec::Describe<fixture::Status> {
    using E = fixture::Status;
    static constexpr auto decl = enumeration<E>("Status", {{E::working, "working"},
                                                           {E::part_filled, "part_filled"},
                                                           {E::filled, "filled"},
                                                           {E::cancelled, "cancelled"}});
};
template <>
struct ozmira_shared::codec::Describe<fixture::OrderType> {
    using E = fixture::OrderType;
    static constexpr auto decl = enumeration<E>(
        "OrderType", {{E::limit, "limit"}, {E::market, "market"}, {E::stop_limit, "stop_limit"}});
};
template <>
struct ozmira_shared::codec::Describe<fixture::Guard> {
    using T = fixture::Guard;
    // The declared name need not match the C++ type's. It is the name the codec knows the record
    // by and can appear in error texts, so renaming it is visible to tests that compare those.
    static constexpr auto decl =
        record<T>("AmendmentGuard")
            .deny_unknown_members()
            .members(field("native_ids", &T::native_ids), field("desired_total", &T::desired_total),
                     field("reservation", &T::reservation));
};
template <>
struct ozmira_shared::codec::Describe<fixture::Stamps> {
    using T = fixture::Stamps;
    // The order of the fields is the order of the array form: [5] reads as received_ms 5 with the
    // other two empty, and [] leaves all three empty. As an object, a record with only sent_ms 7
    // is written as {"sent_ms":7}.
    static constexpr auto decl =
        record<T>("PipelineTimestamps")
            .members(field("received_ms", &T::received_ms).omit_when_absent().defaulted(),
                     field("sent_ms", &T::sent_ms).omit_when_absent().defaulted(),
                     field("chart_ms", &T::chart_ms).omit_when_absent().defaulted());
};
template <>
struct ozmira_shared::codec::Describe<fixture::Price> {
    using T = fixture::Price;
    // Combines the options on purpose-built members: last_price is optional but not omitted when
    // empty, volume and status are omitted, and latency, legs, labels and halted may be missing
    // when read. Since the array form goes by position, a new field belongs at the end.
    static constexpr auto decl =
        record<T>("MarketDataPrice")
            .members(
                field("contract_id", &T::contract_id), field("latency", &T::latency).defaulted(),
                field("last_price", &T::last_price), field("volume", &T::volume).omit_when_absent(),
                field("status", &T::status).omit_when_absent(), field("legs", &T::legs).defaulted(),
                field("labels", &T::labels).defaulted(), field("halted", &T::halted).defaulted());
};
template <>
struct ozmira_shared::codec::Describe<fixture::PriceEnvelope> {
    using T = fixture::PriceEnvelope;
    // Carries two names, the declared one and the serialized one, so a test can tell which of them
    // a given output uses.
    static constexpr auto decl =
        record<T>("MarketDataPriceEnvelope")
            .serialized_name("Envelope")
            .members(field("subject", &T::subject), field("price", &T::price));
};
template <>
struct ozmira_shared::codec::Describe<fixture::NewOrder> {
    using T = fixture::NewOrder;
    // No field is marked defaulted, so all four are required when reading; the initializers in the
    // struct serve only records built in C++.
    static constexpr auto decl = record<T>("NewOutrightOrder")
                                     .members(field("client_order_id", &T::client_order_id),
                                              field("order_type", &T::order_type),
                                              field("price", &T::price), field("lots", &T::lots));
};
template <>
struct ozmira_shared::codec::Describe<fixture::CancelOrder> {
    using T = fixture::CancelOrder;
    static constexpr auto decl =
        record<T>("CancelOutrightOrder")
            .members(field("client_order_id", &T::client_order_id),
                     field("order_type", &T::order_type).omit_when_absent());
};
template <>
struct ozmira_shared::codec::Describe<fixture::AmendOrder> {
    using T = fixture::AmendOrder;
    static constexpr auto decl = record<T>("AmendOutrightOrder")
                                     .members(field("client_order_id", &T::client_order_id),
                                              field("price", &T::price).omit_when_absent());
};
template <>
struct ozmira_shared::codec::Describe<fixture::Action> {
    // The tag and the alternative's own object stand side by side under the two names given.
    // CancelOrder is the second alternative and takes the second tag, giving
    // {"action_type":"cancel","payload":{"client_order_id":"A1"}}.
    static constexpr auto decl = adjacently_tagged<fixture::Action>(
        "OutrightOrderAction", "action_type", "payload", {"add", "cancel", "amend"});
};
template <>
struct ozmira_shared::codec::Describe<fixture::Target> {
    using T = fixture::Target;
    static constexpr auto decl = record<T>("AuthDisconnectRequest")
                                     .deny_unknown_members()
                                     .members(field("adapter_type", &T::adapter_type),
                                              field("connection_id", &T::connection_id),
                                              field("worker_generation", &T::worker_generation));
};
template <>
struct ozmira_shared::codec::Describe<fixture::Request> {
    using T = fixture::Request;
    // Only action is written unconditionally, so a request with the three optionals empty is an
    // object with that single member.
    static constexpr auto decl =
        record<T>("OutrightOrderRequest")
            .members(field("target", &T::target).omit_when_absent(),
                     field("connection_id", &T::connection_id).omit_when_absent(),
                     field("routing_account", &T::routing_account).omit_when_absent(),
                     field("action", &T::action));
};
template <class P>
struct ozmira_shared::codec::Describe<fixture::Event<P>> {
    using T = fixture::Event<P>;
    // All payload types share this one declared name. The name "payload" does not reach the text:
    // an Event<CancelOrder> with id "A1" and no target or order_type is written as
    // {"client_order_id":"A1"}.
    static constexpr auto decl = record<T>("WorkerEvent")
                                     .members(field("target", &T::target).omit_when_absent(),
                                              field("payload", &T::payload).flatten());
};
template <class D>
struct ozmira_shared::codec::Describe<fixture::Ack<D>> {
    using T = fixture::Ack<D>;
    // Only error is omitted when empty; data has no such mark, so an empty data keeps its place in
    // the text.
    static constexpr auto decl =
        record<T>("NatsAck").members(field("success", &T::success), field("data", &T::data),
                                     field("error", &T::error).omit_when_absent());
};
template <>
struct ozmira_shared::codec::Describe<fixture::Constant> {
    using T = fixture::Constant;
    static constexpr auto decl = record<T>("Constant").members(field("value", &T::value));
};
template <>
struct ozmira_shared::codec::Describe<fixture::MarketData> {
    using T = fixture::MarketData;
    // The unqualified field is the codec's helper; the record's own member of that name is reached
    // through T.
    static constexpr auto decl =
        record<T>("MarketData")
            .members(field("contract_id", &T::contract_id), field("field", &T::field));
};
template <>
struct ozmira_shared::codec::Describe<fixture::Operand> {
    // The tag goes into the alternative's own object, so a Constant of 2.5 has the members kind
    // "constant" and value 2.5 on one level. Both alternatives must therefore be declared records.
    static constexpr auto decl =
        internally_tagged<fixture::Operand>("MonitorOperand", "kind", {"market_data", "constant"});
};
template <>
struct ozmira_shared::codec::Describe<fixture::StrictMarketData> {
    using T = fixture::StrictMarketData;
    static constexpr auto decl = record<T>("StrictMarketData")
                                     .deny_unknown_members()
                                     .members(field("contract_id", &T::contract_id));
};
template <>
struct ozmira_shared::codec::Describe<fixture::StrictConstant> {
    using T = fixture::StrictConstant;
    static constexpr auto decl =
        record<T>("StrictConstant").deny_unknown_members().members(field("value", &T::value));
};
template <>
struct ozmira_shared::codec::Describe<fixture::StrictOperand> {
    static constexpr auto decl = internally_tagged<fixture::StrictOperand>(
        "StrictOperand", "kind", {"market_data", "constant"});
};
template <>
struct ozmira_shared::codec::Describe<fixture::StrictPayload> {
    // Here the tag stays outside the alternative: a StrictConstant of 2.5 is
    // {"kind":"constant","data":{"value":2.5}}, so the strict record inside data meets only its
    // own members.
    static constexpr auto decl = adjacently_tagged<fixture::StrictPayload>(
        "StrictPayload", "kind", "data", {"market_data", "constant"});
};
template <>
struct ozmira_shared::codec::Describe<fixture::Sample> {
    using T = fixture::Sample;
    static constexpr auto decl = record<T>("Sample").members(field("value", &T::value));
};
template <>
struct ozmira_shared::codec::Describe<fixture::Text> {
    using T = fixture::Text;
    static constexpr auto decl = record<T>("Text").members(field("text", &T::text));
};
template <bool C>
struct ozmira_shared::codec::Describe<fixture::Scalars<C>> {
    using T = fixture::Scalars<C>;
    // Chooses the codec type at compile time. Called<V> derives from Codec<V> and adds nothing, so
    // both choices follow the same rules and differ only in type, which is what decides whether
    // the record reader handles the member itself or calls its codec.
    template <class V>
    using Via = std::conditional_t<C, fixture::Called<V>, Codec<V>>;
    // The type T depends on C, so the template keyword is needed before with for it to parse as a
    // member template. Each codec's value type must match its member's, including the optional.
    static constexpr auto decl = record<T>("Scalars").members(
        field("text", &T::text).template with<Via<std::string>>(),
        field("flag", &T::flag).template with<Via<bool>>(),
        field("f64", &T::f64).template with<Via<double>>(),
        field("i32", &T::i32).template with<Via<std::int32_t>>(),
        field("i64", &T::i64).template with<Via<std::int64_t>>(),
        field("u32", &T::u32).template with<Via<std::uint32_t>>(),
        field("u64", &T::u64).template with<Via<std::uint64_t>>(),
        field("optional_text", &T::optional_text).template with<Via<std::optional<std::string>>>(),
        field("optional_flag", &T::optional_flag).template with<Via<std::optional<bool>>>(),
        field("optional_f64", &T::optional_f64).template with<Via<std::optional<double>>>(),
        field("optional_i32", &T::optional_i32).template with<Via<std::optional<std::int32_t>>>(),
        field("optional_i64", &T::optional_i64).template with<Via<std::optional<std::int64_t>>>(),
        field("optional_u32", &T::optional_u32).template with<Via<std::optional<std::uint32_t>>>(),
        field("optional_u64", &T::optional_u64).template with<Via<std::optional<std::uint64_t>>>());
};
