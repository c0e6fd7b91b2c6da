#include "adapters/vkm/api/device_info/device_data.hpp"

#include <openssl/evp.h>

#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <limits>
#include <mutex>

#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::api::device_info {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using infra::device_info::write_vkm_device_data_log;

constexpr std::string_view kDeviceDataTarget =
    "tessaro::adapters::vkm::api::device_info::device_data";
using ozmira_shared::error::ApiError;

constexpr std::string_view kDeviceTypeKeys[] = {
    "response_device_data_type", "request_device_data_type", "requested_device_data_type",
    "responseDeviceDataType",    "requestDeviceDataType",    "requestedDeviceDataType",
    "ResponseDeviceDataType",    "RequestDeviceDataType",    "RequestedDeviceDataType",
    "device_data_type",          "deviceDataType",           "DeviceDataType"};
constexpr std::string_view kRequestIdKeys[] = {"request_id", "requestId", "requestID", "RequestId",
                                               "RequestID"};

ApiError device_error(std::string_view code, std::string_view message) {
    return ozmira_shared::error::api_error_from_code(code).with_message(message).with_key(code);
}

struct Found {
    const Value* value = nullptr;
    std::string key;
};

// The first key present in `data` (when an object), then in the message.
template <std::size_t N>
std::optional<Found> device_find(const Value& message, const std::string_view (&keys)[N]) {
    const Value* data = message.is_object() ? message.find("data") : nullptr;
    for (const Value* where : {data, &message}) {
        if (where == nullptr || !where->is_object()) continue;
        for (const auto key : keys)
            if (const Value* value = where->find(key)) return Found{value, std::string(key)};
    }
    return std::nullopt;
}

// A JSON integer, or a text that is a decimal integer once trimmed; within T's range.
template <class T>
std::optional<T> device_integer(const Value& value) {
    if (value.kind() == Value::Kind::unsigned_integer) {
        if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(value.as_unsigned());
    }
    if (value.kind() == Value::Kind::signed_integer) {
        const auto v = value.as_signed();
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return std::nullopt;
        return static_cast<T>(v);
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = ozmira_shared::utils::white_space::trim_white_space(value.as_string());
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || text == "-" || (plus && (text.starts_with('+') || text.starts_with('-'))))
        return std::nullopt;
    T out{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::string device_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Value device_keys(const Value* object) {
    Value keys = Value::array();
    if (object == nullptr || !object->is_object()) return keys;
    for (const auto& [name, value] : object->as_object()) keys.as_array().emplace_back(name);
    return keys;
}

// Steps up to the collection: the request read and classified, or its failure (recorded).
struct DeviceDataPrepared {
    Value summary;
    DeviceDataKind kind = DeviceDataKind::CtpSystemInfo;
    std::int32_t type = 0;
    std::int64_t id = 0;
    std::string type_source;
    std::string id_source;
    std::string label;
    std::optional<std::string> request_guid;
};

ApiError device_failed(const Value& summary, ApiError error) {
    Value fields = summary;
    fields.set("error_code", Value(error.error_code));
    fields.set("error_key", error.error_key ? Value(*error.error_key) : Value(nullptr));
    fields.set("error_msg", Value(error.error_msg));
    write_vkm_device_data_log("failed", fields);
    return error;
}

Result<DeviceDataPrepared> prepare_device_data_request(const Value& message,
                                                       const VkmDeviceTypeLabel& label) {
    DeviceDataPrepared out;
    out.summary = summarize_device_data_request(message);
    write_vkm_device_data_log("received", out.summary);

    const auto type_found = device_find(message, kDeviceTypeKeys);
    const auto type = type_found ? device_integer<std::int32_t>(*type_found->value) : std::nullopt;
    if (!type)
        return Err(device_failed(out.summary, device_error("DV0006",
                                                           "VKM device-data request "
                                                           "missing device-data type")));
    const auto id_found = device_find(message, kRequestIdKeys);
    const auto id = id_found ? device_integer<std::int64_t>(*id_found->value) : std::nullopt;
    if (!id)
        return Err(device_failed(
            out.summary, device_error("DV0007", "VKM device-data request missing request_id")));

    const auto type_label = label ? label(*type) : std::nullopt;
    const auto kind = classify_device_data_kind(type_label);
    if (!kind)
        return Err(device_failed(
            out.summary, device_error("DV0005", "unsupported VKM requested device data type " +
                                                    std::to_string(*type))));
    out.kind = *kind;
    out.type = *type;
    out.id = *id;
    out.type_source = type_found->key;
    out.id_source = id_found->key;
    out.label = *type_label;
    const Value* guid = message.find("request_guid");
    if (guid != nullptr && guid->is_string()) out.request_guid = guid->as_string();
    return out;
}

// From the collection's outcome to the answer on the control lane.
Result<void> finish_device_data_request(const DeviceDataPrepared& request,
                                        Result<std::string> bytes,
                                        state::ws_session_state::VkmWsSessionState& session) {
    if (!bytes) return Err(device_failed(request.summary, std::move(bytes).error()));

    Value collected = Value::object();
    collected.set("data_bytes", Value(static_cast<std::uint64_t>(bytes->size())));
    collected.set("device_data_kind", Value("CtpSystemInfo"));
    collected.set("enum_label", Value(request.label));
    collected.set("request_id", Value(static_cast<long long>(request.id)));
    collected.set("request_id_source", Value(request.id_source));
    collected.set("request_type_source", Value(request.type_source));
    collected.set("response_device_data_type", Value(static_cast<long long>(request.type)));
    write_vkm_device_data_log("collected", collected);

    std::string request_guid;
    if (request.request_guid) {
        request_guid = *request.request_guid;
    } else {
        auto fresh = ozmira_shared::platform::os_random::uuid_v4();
        if (!fresh)
            return Err(ozmira_shared::error::api_error_with_detail("WS0002", fresh.error()));
        request_guid = std::move(*fresh);
    }
    Value data = Value::object();
    data.set("request_id", Value(static_cast<long long>(request.id)));
    data.set("response_device_data", Value(device_base64(*bytes)));
    data.set("response_device_data_type", Value(static_cast<long long>(request.type)));
    Value answer = Value::object();
    answer.set("data", data);
    answer.set("event", Value("server:request_device_data"));
    answer.set("request_guid", Value(request_guid));
    auto queued = state::websocket::enqueue_vkm_ws_command(session, state::websocket::kControlLane,
                                                           ozmira_shared::codec::value_text(answer),
                                                           {}, std::nullopt, std::nullopt);
    if (!queued)
        return Err(ozmira_shared::error::api_error_from_code("WS0002").with_message(
            "failed to queue device-data response: " +
            std::string(state::websocket::queue_error_text(queued.error()))));

    Value queued_fields = Value::object();
    queued_fields.set("has_payload", Value(true));
    queued_fields.set("request_guid", Value(request_guid));
    queued_fields.set("request_id", Value(static_cast<long long>(request.id)));
    queued_fields.set("response_device_data_type", Value(static_cast<long long>(request.type)));
    write_vkm_device_data_log("queued_response", queued_fields);
    return Ok;
}

}  // namespace

Value summarize_device_data_request(const Value& message) {
    Value summary = Value::object();
    const Value* guid = message.is_object() ? message.find("request_guid") : nullptr;
    summary.set("request_guid", guid != nullptr && guid->is_string() ? *guid : Value(nullptr));
    const Value* data = message.is_object() ? message.find("data") : nullptr;
    summary.set("has_data", Value(data != nullptr));
    summary.set("top_level_keys", device_keys(&message));
    summary.set("data_keys", device_keys(data));
    return summary;
}

std::optional<DeviceDataKind> classify_device_data_kind(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    std::string normal;
    for (const char c : *label) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            normal.push_back(static_cast<char>(std::tolower(u)));
        } else {
            normal.push_back('_');
        }
    }
    if (normal == "ctp" || normal == "ksft") return DeviceDataKind::CtpSystemInfo;
    if (normal == "ufx") return DeviceDataKind::HundsunUfx;
    return std::nullopt;
}

Result<void> handle_vkm_device_data_request(const Value& message,
                                            state::ws_session_state::VkmWsSessionState& session,
                                            const VkmDeviceTypeLabel& label,
                                            const VkmDeviceCollect& collect) {
    auto prepared = prepare_device_data_request(message, label);
    if (!prepared) return Err(std::move(prepared).error());
    return finish_device_data_request(*prepared, collect(prepared->kind), session);
}

// What the runner's task and the session share. The task touches the session, the label and the
// failure path only under `mutex` and while `open`; the runner's destructor closes it under the
// same lock, so once it has returned the task never touches them again, whatever the library is
// still doing.
struct DeviceDataLife {
    std::mutex mutex;
    bool open = true;
    state::ws_session_state::VkmWsSessionState* session = nullptr;
    VkmDeviceTypeLabel label;
    VkmDeviceDataFailure on_failure;
};

namespace {

asio::awaitable<void> device_data_serve_one(const Value& message,
                                            const std::shared_ptr<DeviceDataLife>& life,
                                            const VkmDeviceCollect& collect) {
    std::optional<DeviceDataPrepared> prepared;
    {
        std::lock_guard lock(life->mutex);
        if (!life->open) co_return;
        auto made = prepare_device_data_request(message, life->label);
        if (!made) {
            if (life->on_failure) life->on_failure(made.error());
            co_return;
        }
        prepared.emplace(std::move(*made));
    }
    // The library call may block for long: on the blocking pool, so that the task can be
    // stopped while it runs (the call then finishes on its own and its result is dropped).
    auto job = [collect, kind = prepared->kind] { return collect(kind); };
    auto collected = co_await async::spawn_blocking(std::move(job));
    std::lock_guard lock(life->mutex);
    if (!life->open) co_return;
    if (!collected) {
        OZ_LOG_WARN(kDeviceDataTarget, "VKM device-data collection did not complete error={}",
                    collected.error().detail);
        co_return;
    }
    auto answered = finish_device_data_request(*prepared, std::move(*collected), *life->session);
    if (!answered && life->on_failure) life->on_failure(answered.error());
}

asio::awaitable<void> device_data_serve(async::Receiver<Value> requests,
                                        std::shared_ptr<DeviceDataLife> life,
                                        VkmDeviceCollect collect) {
    while (auto message = co_await requests.recv())
        co_await device_data_serve_one(*message, life, collect);
}

}  // namespace

struct VkmDeviceDataRunner::Impl {
    std::shared_ptr<DeviceDataLife> life;
    std::optional<async::UnboundedSender<Value>> requests;
    async::TaskHandle<void> task;
};

VkmDeviceDataRunner::VkmDeviceDataRunner(const asio::any_io_executor& executor,
                                         state::ws_session_state::VkmWsSessionState& session,
                                         VkmDeviceTypeLabel label, VkmDeviceDataFailure on_failure,
                                         VkmDeviceCollect collect)
    : impl_(std::make_unique<Impl>()) {
    impl_->life = std::make_shared<DeviceDataLife>();
    impl_->life->session = &session;
    impl_->life->label = std::move(label);
    impl_->life->on_failure = std::move(on_failure);
    auto [sender, receiver] = async::unbounded<Value>();
    impl_->requests.emplace(std::move(sender));
    impl_->task = async::spawn(
        executor, device_data_serve(std::move(receiver), impl_->life, std::move(collect)));
}

VkmDeviceDataRunner::~VkmDeviceDataRunner() {
    {
        std::lock_guard lock(impl_->life->mutex);
        impl_->life->open = false;
        impl_->life->session = nullptr;
        impl_->life->label = nullptr;
        impl_->life->on_failure = nullptr;
    }
    impl_->task.abort();
    impl_->requests.reset();
}

void VkmDeviceDataRunner::queue(const Value& message) {
    // Fails only once the task is gone, which the runner's owner never sees while it routes.
    (void)impl_->requests->send(message);
}

}  // namespace tessaro::adapters::vkm::api::device_info
