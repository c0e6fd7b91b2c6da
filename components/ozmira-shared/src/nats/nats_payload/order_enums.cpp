/*
 * Turns order enumerations into text. The wire_name overloads take theirs from the codec, while
 * display_name and lower_display_name look theirs up in the arrays below by the enumeration's
 * numeric value. Each array must therefore follow the order of its enumeration's declaration, and
 * a change to an enumeration has to be carried into its arrays by hand.
 */
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

#include <array>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

namespace {
// Shared by the wire_name overloads, so these texts have a single source, the codec, and need no
// table here.
template <class E>
std::string_view name_of(E v) noexcept {
    return codec::wire_name_of(v);
}
}  // namespace

std::string_view wire_name(OrderKind v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOrderSide v) noexcept {
    return name_of(v);
}
std::string_view wire_name(OrderType v) noexcept {
    return name_of(v);
}
std::string_view wire_name(TimeInForce v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOpenClose v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalHedgeFlag v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOrderStatus v) noexcept {
    return name_of(v);
}

namespace {
// Indexed by the enumeration's value; a value outside its declaration has no text.
template <class E, std::size_t N>
std::string_view text_at(const std::array<std::string_view, N>& texts, E v) noexcept {
    // The cast would turn a negative value into a huge index, so the one upper check covers both
    // ends. With the three texts of TimeInForce, value 2 gives "Gtd" and value 3 gives an empty
    // view.
    const auto i = static_cast<std::size_t>(v);
    return i < N ? texts[i] : std::string_view{};
}

// The views point at string literals, which live as long as the program, so callers may keep a
// returned text.
constexpr std::array<std::string_view, 2> kSideDisplay{"Buy", "Sell"};
constexpr std::array<std::string_view, 2> kSideLower{"buy", "sell"};
// Position decides the text: value 3 reads "StopLimit" and value 12 "Pov". The size needs care
// too, since a list shorter than 13 still compiles and leaves empty views at its end, while a
// longer one does not compile.
constexpr std::array<std::string_view, 13> kOrderTypeDisplay{
    "Market", "Limit",   "Stop",        "StopLimit",  "FloatLimit",      "Others", "TrailingStop",
    "Twap",   "FakAlgo", "ParkedLimit", "ParkedStop", "ParkedStopLimit", "Pov"};
// Must stay in step with kOrderTypeDisplay entry by entry, as nothing derives one from the other.
// Words run together without a separator, as in "stoplimit".
constexpr std::array<std::string_view, 13> kOrderTypeLower{
    "market", "limit",   "stop",        "stoplimit",  "floatlimit",      "others", "trailingstop",
    "twap",   "fakalgo", "parkedlimit", "parkedstop", "parkedstoplimit", "pov"};
constexpr std::array<std::string_view, 3> kTimeInForceDisplay{"Day", "Gtc", "Gtd"};
// "None" at index 6 is a real text for a declared value, unlike the empty view that a value
// outside the array gives.
constexpr std::array<std::string_view, 8> kOpenCloseDisplay{
    "Open", "Close", "CloseToday", "Auto", "OpenClose", "CloseOpen", "None", "AutoOcSplit"};
constexpr std::array<std::string_view, 4> kHedgeFlagDisplay{"Speculate", "Hedge", "Arbitrage",
                                                            "All"};
}  // namespace

std::string_view display_name(CanonicalOrderSide v) noexcept {
    return text_at(kSideDisplay, v);
}
std::string_view display_name(OrderType v) noexcept {
    return text_at(kOrderTypeDisplay, v);
}
std::string_view display_name(TimeInForce v) noexcept {
    return text_at(kTimeInForceDisplay, v);
}
std::string_view display_name(CanonicalOpenClose v) noexcept {
    return text_at(kOpenCloseDisplay, v);
}
std::string_view display_name(CanonicalHedgeFlag v) noexcept {
    return text_at(kHedgeFlagDisplay, v);
}
// Lower-case texts exist only for the order side and the order type; another enumeration would
// need its own array first.
std::string_view lower_display_name(CanonicalOrderSide v) noexcept {
    return text_at(kSideLower, v);
}
std::string_view lower_display_name(OrderType v) noexcept {
    return text_at(kOrderTypeLower, v);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OrderKind);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOrderSide);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OrderType);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TimeInForce);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOpenClose);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalHedgeFlag);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOrderStatus);
