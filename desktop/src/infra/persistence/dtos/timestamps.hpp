// The time stamp that the stored files carry (`timestamps`: {"create_time": "..."}) and its
// date-and-time value.
//
// Written: "2024-05-01T08:00:00Z", with a fraction of the second only when there is one, in 3, 6
// or 9 digits (whole milliseconds, whole microseconds, else nanoseconds); a leap second is second
// 60. Read: an RFC 3339 date and time with "T", "t" or one space between date and time, an
// optional fraction of any length (digits beyond nanoseconds are dropped), and "Z", "z", "UTC" in
// any letter case or a "+hh:mm"/"-hh:mm" offset of less than a day. The value is kept in UTC, so a
// file read with an offset is written back with "Z" for the same instant; an instant whose UTC
// year falls outside 0000 to 9999 is refused, since it could not be written back in this form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// A UTC date and time with nanosecond resolution. A leap second is held as second 59 of its minute
// with `nanos` from 1,000,000,000 up, so it sorts after every other instant of that second.
struct UtcDateTime {
    std::chrono::sys_seconds utc_seconds{};
    std::uint32_t nanos = 0;  // below 2,000,000,000

    static UtcDateTime now();
    static UtcDateTime from(std::chrono::system_clock::time_point time);
    // None for a text that is not an RFC 3339 date and time in the accepted forms, or whose
    // instant lies outside the UTC years 0000 to 9999.
    static std::optional<UtcDateTime> parse_rfc3339(std::string_view text);
    std::string to_rfc3339() const;

    friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// The time stamp of a stored record: when the record was last built from the live state.
struct Timestamps {
    UtcDateTime create_time;

    // A time stamp of the current time.
    static Timestamps now() { return Timestamps{UtcDateTime::now()}; }

    friend bool operator==(const Timestamps&, const Timestamps&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

namespace ozmira_shared::codec {

// The text form above; any other JSON value, or a text in another form, fails the read.
template <>
struct Codec<ozmira_halvo::infra::persistence::dtos::UtcDateTime> {
    using T = ozmira_halvo::infra::persistence::dtos::UtcDateTime;
    static std::string expecting();
    static bool read(detail::TextReader& r, T& out);
    static bool read(detail::TreeReader& t, const Value& v, T& out);
    static void write(detail::TextWriter& w, const T& v);
    static Value to_value(detail::TreeWriter& w, const T& v);
};

}  // namespace ozmira_shared::codec

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::Timestamps> {
    using T = ozmira_halvo::infra::persistence::dtos::Timestamps;
    static constexpr auto decl =
        record<T>("Timestamps")
            .declared_at({"ozmira_halvo::infra::persistence::dtos::timestamps",
                          "infra/persistence/dtos/timestamps.hpp", 40, 1})
            .members(
                field("create_time", &T::create_time).doc(" When the record was built, in UTC."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::Timestamps);
