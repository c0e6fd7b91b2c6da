// The canonical order vocabulary that every broker's codes are mapped to: kind, side, type, time
// in force, open/close, hedge flag and status.
//
// Each value travels as its snake_case wire name, read exactly (or as {"<name>": null}); integers
// are never accepted in its place. The order of the values is part of the contract: readers list
// the names in it, and the operation progress rules test statuses as bit masks over the status
// positions, so a value must never be moved or inserted in the middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

// Not read or written on any wire by the programs; the front end tags its order rows with it.
enum class OrderKind : std::uint8_t { outright, strategy };

// Buy is 0, so a value-initialised side is a buy. Where the side may be unknown it has to be held
// in an optional, as Order does.
enum class CanonicalOrderSide : std::uint8_t { buy, sell };

// Positions run from 0 (market) to 12 (pov). A new type goes after pov and needs its pair in the
// table below.
enum class OrderType : std::uint8_t {
    market,
    limit,
    stop,
    // The type that uses two prices: in NewOutrightOrder price1 is then the stop price and price2
    // the limit price.
    stop_limit,
    float_limit,
    others,
    trailing_stop,
    // Has its own parameter block, the twap member of NewOutrightOrder; pov has one likewise.
    twap,
    fak_algo,
    parked_limit,
    parked_stop,
    parked_stop_limit,
    pov,
};

// Day is 0 and also the default in NewOutrightOrder.
enum class TimeInForce : std::uint8_t { day, gtc, gtd };

// Here none is a value of its own, not the lack of one: an Order holding none writes "none", while
// an empty optional is left out.
enum class CanonicalOpenClose : std::uint8_t {
    open,
    close,
    close_today,
    // Spelt differently from its wire name because auto is a C++ keyword; on the wire it is
    // "auto".
    automatic,
    open_close,
    close_open,
    none,
    auto_oc_split
};

enum class CanonicalHedgeFlag : std::uint8_t { speculate, hedge, arbitrage, all };

// The 25 positions run from 0 to 24, so a mask needs at least 25 bits; 16 are too few. The order
// is not a life cycle: filled is 6 and part_filled is 17, so comparing two statuses with < says
// nothing about progress.
enum class CanonicalOrderStatus : std::uint8_t {
    // The zero value, so a value-initialised status reads as submitted.
    submitted,                // 0
    queued,                   // 1
    sent,                     // 2
    working,                  // 3
    amend_pending,            // 4
    cancel_pending,           // 5
    filled,                   // 6
    // Three other values also have cancelled in their name or stand for a cancel: bal_cancelled,
    // cancel_held_order and external_cancelled. Each has its own bit, so a test for cancelled
    // alone misses them.
    cancelled,                // 7
    expired,                  // 8
    rejected,                 // 9
    // A separate bit from filled: filled gives 1 << 6 = 64 and this 1 << 10 = 1024, so a mask
    // meant to cover both has to name both.
    unconfirmed_filled,       // 10
    unconfirmed_part_filled,  // 11
    held_order,               // 12
    transferred,              // 13
    // OrderType has an "others" too, so a wire name identifies a value only together with its
    // enumeration.
    others,                   // 14
    armed,                    // 15
    triggered,                // 16
    // For example, a mask of working and part_filled is (1 << 3) | (1 << 17) = 8 + 131072 =
    // 131080.
    part_filled,              // 17
    bal_cancelled,            // 18
    cancel_held_order,        // 19
    external_cancelled,       // 20
    sender_disconnected,      // 21
    completed,                // 22
    paused,                   // 23
    // The last position; a new status is appended after it and becomes 25.
    parked,                   // 24
};

// The status's position in the list above: the bit it occupies in a status mask.
constexpr std::size_t status_position(CanonicalOrderStatus s) noexcept {
    // A plain cast without a range check: part_filled gives 17, but an enumeration value forced
    // from a number above 24 gives that number, and shifting by the width of the mask type or more
    // is undefined. Being constexpr, it can build masks at compile time.
    return static_cast<std::size_t>(s);
}

// The wire name of a value ("part_filled").
std::string_view wire_name(OrderKind v) noexcept;
std::string_view wire_name(CanonicalOrderSide v) noexcept;
std::string_view wire_name(OrderType v) noexcept;
std::string_view wire_name(TimeInForce v) noexcept;
// For automatic the name is "auto", as in the table below, so the enumerator's spelling cannot be
// used in its place.
std::string_view wire_name(CanonicalOpenClose v) noexcept;
std::string_view wire_name(CanonicalHedgeFlag v) noexcept;
// The status has this name only; there is no display_name overload for it here.
std::string_view wire_name(CanonicalOrderStatus v) noexcept;

// The display name ("StopLimit": each word capitalised, underscores dropped), for the five
// enumerations that have one, and its lower-case form ("stoplimit") that order alerts and audit
// events keep as plain text. Write-only: no reader accepts either.
std::string_view display_name(CanonicalOrderSide v) noexcept;
// Not interchangeable with wire_name: stop_limit is "StopLimit" here and "stop_limit" there.
std::string_view display_name(OrderType v) noexcept;
std::string_view display_name(TimeInForce v) noexcept;
std::string_view display_name(CanonicalOpenClose v) noexcept;
std::string_view display_name(CanonicalHedgeFlag v) noexcept;
std::string_view lower_display_name(CanonicalOrderSide v) noexcept;
// Here "stoplimit" differs from the wire name by its missing underscore, whereas for a one-word
// type such as limit the two agree. A comparison that works for limit can therefore fail for
// stop_limit.
std::string_view lower_display_name(OrderType v) noexcept;

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OrderKind> {
    using E = ozmira_shared::nats::nats_payload::OrderKind;
    static constexpr auto decl =
        enumeration<E>("OrderKind", {{E::outright, "outright"}, {E::strategy, "strategy"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums")
            .doc(" Canonical classification for outright and strategy orders.");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::CanonicalOrderSide> {
    using E = ozmira_shared::nats::nats_payload::CanonicalOrderSide;
    static constexpr auto decl =
        enumeration<E>("CanonicalOrderSide", {{E::buy, "buy"}, {E::sell, "sell"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OrderType> {
    using E = ozmira_shared::nats::nats_payload::OrderType;
    // The strings are the wire contract. An enumerator can be renamed in C++ without effect on the
    // wire, but a changed string is no longer matched by programs that use the old one.
    static constexpr auto decl =
        enumeration<E>("OrderType", {{E::market, "market"},
                                     {E::limit, "limit"},
                                     {E::stop, "stop"},
                                     {E::stop_limit, "stop_limit"},
                                     {E::float_limit, "float_limit"},
                                     {E::others, "others"},
                                     {E::trailing_stop, "trailing_stop"},
                                     {E::twap, "twap"},
                                     {E::fak_algo, "fak_algo"},
                                     {E::parked_limit, "parked_limit"},
                                     {E::parked_stop, "parked_stop"},
                                     {E::parked_stop_limit, "parked_stop_limit"},
                                     {E::pov, "pov"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::TimeInForce> {
    using E = ozmira_shared::nats::nats_payload::TimeInForce;
    static constexpr auto decl =
        enumeration<E>("TimeInForce", {{E::day, "day"}, {E::gtc, "gtc"}, {E::gtd, "gtd"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums")
            .doc(
                " Canonical time-in-force for orders.\n\n This is a reduced TIF view used "
                "alongside `OrderType` in new payloads.");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::CanonicalOpenClose> {
    using E = ozmira_shared::nats::nats_payload::CanonicalOpenClose;
    // The one table here where a name and its enumerator differ: automatic is paired with "auto".
    static constexpr auto decl =
        enumeration<E>("CanonicalOpenClose", {{E::open, "open"},
                                              {E::close, "close"},
                                              {E::close_today, "close_today"},
                                              {E::automatic, "auto"},
                                              {E::open_close, "open_close"},
                                              {E::close_open, "close_open"},
                                              {E::none, "none"},
                                              {E::auto_oc_split, "auto_oc_split"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::CanonicalHedgeFlag> {
    using E = ozmira_shared::nats::nats_payload::CanonicalHedgeFlag;
    static constexpr auto decl = enumeration<E>("CanonicalHedgeFlag", {{E::speculate, "speculate"},
                                                                       {E::hedge, "hedge"},
                                                                       {E::arbitrage, "arbitrage"},
                                                                       {E::all, "all"}});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::CanonicalOrderStatus> {
    using E = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;
    // Lists the statuses in the order of the enumeration, so a pair's zero-based place is its mask
    // position: part_filled is the eighteenth pair and has position 17. Keep both lists in step
    // when appending.
    static constexpr auto decl =
        enumeration<E>("CanonicalOrderStatus",
                       {{E::submitted, "submitted"},
                        {E::queued, "queued"},
                        {E::sent, "sent"},
                        {E::working, "working"},
                        {E::amend_pending, "amend_pending"},
                        {E::cancel_pending, "cancel_pending"},
                        {E::filled, "filled"},
                        {E::cancelled, "cancelled"},
                        {E::expired, "expired"},
                        {E::rejected, "rejected"},
                        {E::unconfirmed_filled, "unconfirmed_filled"},
                        {E::unconfirmed_part_filled, "unconfirmed_part_filled"},
                        {E::held_order, "held_order"},
                        {E::transferred, "transferred"},
                        {E::others, "others"},
                        {E::armed, "armed"},
                        {E::triggered, "triggered"},
                        {E::part_filled, "part_filled"},
                        {E::bal_cancelled, "bal_cancelled"},
                        {E::cancel_held_order, "cancel_held_order"},
                        {E::external_cancelled, "external_cancelled"},
                        {E::sender_disconnected, "sender_disconnected"},
                        {E::completed, "completed"},
                        {E::paused, "paused"},
                        {E::parked, "parked"}})
            .declared_in("ozmira_shared::nats::nats_payload::order_enums");
};

// The seven enumerations described above each have one line here, placed after their Describe
// specializations.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OrderKind);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::CanonicalOrderSide);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OrderType);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TimeInForce);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::CanonicalOpenClose);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::CanonicalHedgeFlag);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::CanonicalOrderStatus);
