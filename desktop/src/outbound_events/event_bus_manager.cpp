/*
 * Turns typed events into text and hands it to the application's AppEventBus. A typed push first
 * looks up the route of its kind and refuses a mismatch, and only then converts and emits. A
 * failure at either stage becomes one error built and logged by event_bus_failure. The trading,
 * error and event-bus pushes also report it through emit_bus_failure, whereas
 * emit_frontend_event_to just returns it and stamps nothing. Nothing is kept between calls.
 */
#include "outbound_events/event_bus_manager.hpp"

#include <optional>
#include <string>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::outbound_events {

namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kBusErrorTopic = dtos::events_dtos::topic_text(ErrorTopic::sys_error);

// Logging happens here, where the error is made, so a caller that passes the result on must not
// log it again or one failure shows up twice.
ApiError event_bus_failure(std::string_view detail) {
    auto error = ozmira_shared::error::api_error_from_code("TA0001").with_field("detail", detail);
    ozmira_shared::error::log_api_error(error);
    return error;
}

// Depth first with an explicit stack: an event is as deep as its records, but a walk must not
// lean on the call stack for a value it did not shape itself.
void stamp_latency_tree(codec::Value& root, std::uint64_t now_ms) {
    // Holds pointers into the tree, so nothing may move a node that is still waiting. Stamping
    // respects this: a latency object gains its member before its own members are pushed, when no
    // waiting pointer leads into it.
    std::vector<codec::Value*> pending{&root};
    while (!pending.empty()) {
        codec::Value* v = pending.back();
        pending.pop_back();
        if (v->is_array()) {
            auto& items = v->as_array();
            // Pushed last to first, so that the items are popped, and therefore visited, in their
            // own order.
            for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
        } else if (v->is_object()) {
            // The stamp is set from the parent, since only the parent knows the member's name.
            // With now_ms 5, {"latency":{"latency":{}}} gets the outer stamp while the root is
            // visited and the inner one when the outer latency object is popped, so both end with
            // 5. A latency that is null or an array gets no stamp.
            if (codec::Value* latency = v->find("latency");
                latency && latency->is_object() && !latency->find("backend_emitted_ms"))
                latency->set("backend_emitted_ms", codec::Value(now_ms));
            auto& members = v->as_object();
            for (auto it = members.rbegin(); it != members.rend(); ++it)
                pending.push_back(&it->second);
        }
    }
}

// Why a kind may not go out on `topic` this way, or nothing. A kind's row names its one topic and
// the one way it travels.
template <class Route, class Topic>
std::optional<std::string> misrouted(const Route* route, Topic topic) {
    if (route == nullptr) return std::nullopt;  // the writer refuses an event without a value
    // An order update pushed on the depth topic falls through to the text below: event kind
    // `trade-order-update` travels only on `trade:orders`, not on `trade:md:dom`.
    if (route->topic == topic) return std::nullopt;
    return "event kind `" + std::string(route->kind) + "` travels only on `" +
           std::string(dtos::events_dtos::topic_text(route->topic)) + "`, not on `" +
           std::string(dtos::events_dtos::topic_text(topic)) + "`";
}

// Gives the reason a kind may not travel in the given way, or nothing when it may. A null route
// passes here as it does in misrouted, leaving the refusal to the writer.
std::optional<std::string> misdelivered(const dtos::events_dtos::FrontendEventRoute* route,
                                        dtos::events_dtos::FrontendDelivery way) {
    using dtos::events_dtos::FrontendDelivery;
    if (route == nullptr || route->delivery == way) return std::nullopt;
    const std::string kind = "event kind `" + std::string(route->kind) + "` ";
    switch (route->delivery) {
        case FrontendDelivery::never:
            return kind + "is never sent";
        case FrontendDelivery::event_bus:
            return kind + "goes through the event bus, not to one window";
        case FrontendDelivery::shell_emitter:
            return kind + "goes to its window through the shell's emitter, not the event bus";
    }
    return std::nullopt;
}

// A refused push: nothing reaches the topic; the failure is reported as for any failed push.
Result<void> refuse_push(const platform::shell::AppHandle& app, std::string_view topic,
                         const std::string& why) {
    auto failure = event_bus_failure(why);
    // The report reads the failure, so it has to come before the move into the returned result.
    emit_bus_failure(app, topic, failure);
    return Err(std::move(failure));
}

}  // namespace

void stamp_backend_emitted_ms(codec::Value& value, std::uint64_t now_ms) {
    stamp_latency_tree(value, now_ms);
}

ApiError serialization_failure_error(std::string_view detail) {
    return event_bus_failure(detail);
}

ApiError emit_failure_error(std::string_view detail) {
    return event_bus_failure(detail);
}

void emit_bus_failure(const platform::shell::AppHandle& app, std::string_view topic,
                      const ApiError& failure) {
    // This check ends the chain: a report goes out on this same topic, so reporting its own
    // failure would start another report.
    if (topic == kBusErrorTopic) return;
    auto value = codec::to_value(ErrorEvent(dtos::events_dtos::SystemErrorEvent{failure}));
    if (!value) return;
    // The report goes straight to the bus instead of through push_event_value, so it carries no
    // stamp, and if it fails too the second failure is only logged.
    if (auto sent = app.state<AppEventBus>()->emit(kBusErrorTopic, codec::value_text(*value));
        !sent)
        (void)emit_failure_error(sent.error());
}

Result<void> push_event_value(const platform::shell::AppHandle& app, std::string_view topic,
                              Result<codec::Value, codec::Error> value) {
    // The conversion's failure arrives as an argument, so callers can pass the result of to_value
    // unchecked and have it handled like a failed emit.
    if (!value) {
        auto failure = serialization_failure_error(value.error().text());
        emit_bus_failure(app, topic, failure);
        return Err(std::move(failure));
    }
    // The clock is read once per push, so the latency records stamped in one event carry the same
    // time.
    stamp_backend_emitted_ms(*value, app.runtime().wall_clock().now_unix_ms());
    if (auto sent = app.state<AppEventBus>()->emit(topic, codec::value_text(*value)); !sent) {
        auto failure = emit_failure_error(sent.error());
        emit_bus_failure(app, topic, failure);
        return Err(std::move(failure));
    }
    return {};
}

namespace {

// A trading event to every window (no label) or to one.
Result<void> push_ws_event(const platform::shell::AppHandle& app,
                           std::optional<std::string> window_label, WsTopic topic, WsEvent event) {
    const std::string_view name = dtos::events_dtos::topic_text(topic);
    if (auto why = misrouted(dtos::events_dtos::route_of(event), topic))
        return refuse_push(app, name, *why);
    // Prices, depth and Greeks come this way at the feed's rate: their text is written straight
    // in the tree's form (members by name, the stamp in place), without building the tree.
    const codec::TextStamp stamp{"latency", "backend_emitted_ms",
                                 app.runtime().wall_clock().now_unix_ms()};
    // The writer applies the stamp while it writes, so this path must not go through
    // stamp_backend_emitted_ms as well.
    auto text = codec::write_name_order_text(event, &stamp);
    if (!text) {
        auto failure = serialization_failure_error(text.error().text());
        emit_bus_failure(app, name, failure);
        return Err(std::move(failure));
    }
    const auto bus = app.state<AppEventBus>();
    // The label is moved only in the branch where it is present; without one, the text goes to
    // every window.
    if (auto sent = window_label ? bus->emit_to(std::move(*window_label), name, *text)
                                 : bus->emit(name, *text);
        !sent) {
        auto failure = emit_failure_error(sent.error());
        emit_bus_failure(app, name, failure);
        return Err(std::move(failure));
    }
    return {};
}

}  // namespace

Result<void> emit_ws_event(const platform::shell::AppHandle& app, WsTopic topic, WsEvent event) {
    return push_ws_event(app, std::nullopt, topic, std::move(event));
}

Result<void> emit_ws_event_to(const platform::shell::AppHandle& app, std::string window_label,
                              WsTopic topic, WsEvent event) {
    return push_ws_event(app, std::move(window_label), topic, std::move(event));
}

Result<void> emit_frontend_event(const platform::shell::AppHandle& app, FrontendTopic topic,
                                 FrontendEvent event) {
    const std::string_view name = dtos::events_dtos::topic_text(topic);
    const auto* route = dtos::events_dtos::route_of(event);
    // Delivery is checked before the topic, so a kind wrong on both counts is refused with the
    // delivery reason. A kind meant for the shell's emitter is told so even when its topic is
    // right.
    if (auto why = misdelivered(route, dtos::events_dtos::FrontendDelivery::event_bus))
        return refuse_push(app, name, *why);
    if (auto why = misrouted(route, topic)) return refuse_push(app, name, *why);
    return push_event_value(app, name, codec::to_value(event));
}

Result<void> emit_frontend_event_to(const platform::shell::AppHandle& app, std::string window_label,
                                    FrontendTopic topic, const FrontendEvent& event) {
    const auto* route = dtos::events_dtos::route_of(event);
    // Refusals here use event_bus_failure directly and not refuse_push, which would also send a
    // report on the error topic.
    if (auto why = misdelivered(route, dtos::events_dtos::FrontendDelivery::shell_emitter))
        return Err(event_bus_failure(*why));
    if (auto why = misrouted(route, topic)) return Err(event_bus_failure(*why));
    auto text = codec::write_text(event);
    if (!text) return Err(serialization_failure_error(text.error().text()));
    if (auto sent = app.state<AppEventBus>()->emit_to(std::move(window_label),
                                                      dtos::events_dtos::topic_text(topic), *text);
        !sent)
        return Err(emit_failure_error(sent.error()));
    return {};
}

// Returns nothing, so a caller cannot learn that the push failed. When the topic is sys_error,
// emit_bus_failure stays silent too, and the log is the one trace left.
void emit_error_event(const platform::shell::AppHandle& app, ErrorTopic topic, ErrorEvent event) {
    const std::string_view name = dtos::events_dtos::topic_text(topic);
    if (auto why = misrouted(dtos::events_dtos::route_of(event), topic)) {
        (void)refuse_push(app, name, *why);
        return;
    }
    (void)push_event_value(app, name, codec::to_value(event));
}

}  // namespace ozmira_halvo::outbound_events
