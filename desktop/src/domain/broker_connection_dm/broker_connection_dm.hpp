// The broker connection records: the adapter kind, the live status of a connection and its
// current record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

// The adapter kind of a connection; the ordinals are part of the interface.
enum class TessaroKind : std::uint8_t { vkm = 0, cqg = 1, ctp = 2, tt = 3 };

// The wire name: "vkm", "cqg", "ctp" or "tt".
std::string_view tessaro_kind_name(TessaroKind kind);

// The error key a connection of the kind keeps when its worker reports the broker connection lost:
// "VKM0002", "CT0001.connectionLost", or "IN0001.runtimeAdapterUnavailable" for the others.
std::string_view connection_lost_key(TessaroKind kind);

// Exact, case-sensitive: other texts (including "CQG") are not kinds. Callers that accept other
// spellings normalise first.
std::optional<TessaroKind> tessaro_kind_from_name(std::string_view name) noexcept;

// A kind as callers and configurations spell it: white space around it is ignored and ASCII letters
// compare in either case ("  CQG " is cqg). None for any other text.
std::optional<TessaroKind> read_tessaro_kind(std::string_view text) noexcept;

// The member codec of a kind carried as text in a command argument (a lifecycle request's
// `adapter_type`): the text must be exactly a kind's wire name, as `tessaro_kind_from_name` reads
// it; anything else ("VKM", " ctp") is refused with the kind reader's own error text.
struct ExactTessaroKindText {
    static std::string expecting();
    static bool read(ozmira_shared::codec::detail::TextReader& r, std::string& out);
    static bool read(ozmira_shared::codec::detail::TreeReader& t,
                     const ozmira_shared::codec::Value& v, std::string& out);
    static void write(ozmira_shared::codec::detail::TextWriter& w, const std::string& v);
    static ozmira_shared::codec::Value to_value(ozmira_shared::codec::detail::TreeWriter& w,
                                                const std::string& v);
};

// Whether `text` is the kind's name with ASCII letters in any case ("VKM" names vkm, " vkm" does
// not).
bool names_tessaro_kind(std::string_view text, TessaroKind kind) noexcept;

// The kind an instance's adapter type names once its ASCII letters are lower-cased ("VKM" is vkm),
// or none ("ib", " vkm"): how the adapter configuration reads a type it has not normalised.
std::optional<TessaroKind> adapter_type_kind(std::string_view adapter_type) noexcept;

// Whether an adapter type as configured (any ASCII letter case) names a kind whose worker can be
// loaded to supply market data: "vkm", "cqg" and "ctp" do; "tt" and anything else do not.
bool is_loadable_adapter_type(std::string_view adapter_type);

// The kinds the instance editor offers, in its order ("ctp" only while the installation can load
// it). The front end's generated definitions carry it as CONFIGURABLE_ADAPTER_TYPES.
inline constexpr std::array<TessaroKind, 4> configurable_adapter_kinds{
    TessaroKind::cqg, TessaroKind::vkm, TessaroKind::tt, TessaroKind::ctp};
// The kinds that supply products and market data (DATA_ADAPTER_TYPES).
inline constexpr std::array<TessaroKind, 3> data_adapter_kinds{TessaroKind::vkm, TessaroKind::cqg,
                                                               TessaroKind::ctp};
// The kinds whose worker can be started (LOADABLE_ADAPTER_TYPES); "tt" can be configured only.
inline constexpr std::array<TessaroKind, 3> loadable_adapter_kinds{
    TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp};

enum class BrokerConnectionStatus : std::uint8_t {
    configured,
    connecting,
    connected,
    disconnected,
    failed
};

// One broker connection as the program sees it now. Written with every key, absent values as
// null; never read back (the saved connections have a record of their own).
struct BrokerConnectionRecord {
    std::string connection_id;
    TessaroKind adapter_kind = TessaroKind::vkm;
    std::string display_name;
    std::string broker_username;
    // The broker's API address (for CQG: its WebAPI server).
    std::optional<ozmira_shared::nats::nats_payload::NetworkEndpoint> api_endpoint;
    // Which of the broker's environments the login asks for.
    general_dm::AppEnvironment environment = general_dm::AppEnvironment::production;
    bool credentials_ready = false;
    bool enabled = false;
    BrokerConnectionStatus status = BrokerConnectionStatus::configured;
    std::optional<std::uint64_t> rtt_ms;
    std::vector<std::string> discovered_accounts;
    std::optional<std::string> last_error;

    friend bool operator==(const BrokerConnectionRecord&, const BrokerConnectionRecord&) = default;
};

}  // namespace ozmira_halvo::domain::broker_connection_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::broker_connection_dm::TessaroKind> {
    using E = ozmira_halvo::domain::broker_connection_dm::TessaroKind;
    static constexpr auto decl =
        enumeration<E>("TessaroKind",
                       {{E::vkm, "vkm"}, {E::cqg, "cqg"}, {E::ctp, "ctp"}, {E::tt, "tt"}})
            .declared_in("ozmira_halvo::domain::broker_connection_dm::broker_connection_dm");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus> {
    using E = ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus;
    static constexpr auto decl =
        enumeration<E>("BrokerConnectionStatus", {{E::configured, "configured"},
                                                  {E::connecting, "connecting"},
                                                  {E::connected, "connected"},
                                                  {E::disconnected, "disconnected"},
                                                  {E::failed, "failed"}})
            .declared_in("ozmira_halvo::domain::broker_connection_dm::broker_connection_dm");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord> {
    using T = ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord;
    static constexpr auto decl =
        record<T>("BrokerConnectionRecord")
            .declared_in("ozmira_halvo::domain::broker_connection_dm::broker_connection_dm")
            .members(
                field("connection_id", &T::connection_id), field("adapter_kind", &T::adapter_kind),
                field("display_name", &T::display_name),
                field("broker_username", &T::broker_username),
                field("api_endpoint", &T::api_endpoint), field("environment", &T::environment),
                field("credentials_ready", &T::credentials_ready), field("enabled", &T::enabled),
                field("status", &T::status), field("rtt_ms", &T::rtt_ms),
                field("discovered_accounts", &T::discovered_accounts),
                field("last_error", &T::last_error));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord);
