// The check that a sender's push stands where the kind-to-topic tables put its kind: a push on a
// topic of the three families ("trade:", "frontend:", "sys:error") carries a `kind` of that
// family, on the one topic that kind's row names, and (where the recording tells) to every window
// or to one as that row's delivery says. A bus report of a refused push is never what a sender
// means to send, so it fails the check too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::test_support {

// Empty when the push stands where its kind belongs (or its topic is of no family: the named
// events outside the vocabulary); otherwise what is wrong. `to_one_window`: whether the push went
// to one window (the shell's emitter) or to all (the event bus), when the recording knows.
inline std::string push_off_its_topic(std::string_view topic, std::string_view json,
                                      std::optional<bool> to_one_window = std::nullopt) {
    namespace events = dtos::events_dtos;
    const bool ws = topic.starts_with("trade:");
    const bool frontend = topic.starts_with("frontend:");
    const bool error = topic == events::topic_text(events::ErrorTopic::sys_error);
    if (!ws && !frontend && !error) return {};
    const std::string where = std::string(topic) + " " + std::string(json);
    auto value = ozmira_shared::codec::parse_value(json);
    if (!value || !value->is_object()) return "not one object: " + where;
    const auto* kind_value = value->find("kind");
    if (kind_value == nullptr || !kind_value->is_string()) return "no kind: " + where;
    const std::string_view kind = kind_value->as_string();

    auto off = [&](std::string_view expected) -> std::string {
        if (expected != topic) return "kind belongs on " + std::string(expected) + ": " + where;
        return {};
    };
    if (ws) {
        for (const auto& row : events::kWsEventRoutes)
            if (row.kind == kind) {
                if (to_one_window.value_or(false)) return "to one window: " + where;
                return off(events::topic_text(row.topic));
            }
    } else if (frontend) {
        for (const auto& row : events::kFrontendEventRoutes)
            if (row.kind == kind) {
                if (row.delivery == events::FrontendDelivery::never) return "never sent: " + where;
                if (to_one_window &&
                    *to_one_window != (row.delivery == events::FrontendDelivery::shell_emitter))
                    return "delivered the other way: " + where;
                return off(events::topic_text(row.topic));
            }
    } else {
        for (const auto& row : events::kErrorEventRoutes)
            if (row.kind == kind) {
                if (json.find(R"("errorCode":"TA0001")") != std::string::npos)
                    return "a refused push: " + where;
                return off(events::topic_text(row.topic));
            }
    }
    return "kind of no row of its family: " + where;
}

}  // namespace ozmira_halvo::test_support
