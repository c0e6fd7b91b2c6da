#include "adapters/vkm/api/device_info/device_data.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <limits>

#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::api::device_info {

namespace {

using infra::device_info::write_vkm_device_data_log;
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
    const Value summary = summarize_device_data_request(message);
    write_vkm_device_data_log("received", summary);
    const auto failed = [&summary](ApiError error) -> Result<void> {
        Value fields = summary;
        fields.set("error_code", Value(error.error_code));
        fields.set("error_key", error.error_key ? Value(*error.error_key) : Value(nullptr));
        fields.set("error_msg", Value(error.error_msg));
        write_vkm_device_data_log("failed", fields);
        return Err(std::move(error));
    };

    const auto type_found = device_find(message, kDeviceTypeKeys);
    const auto type = type_found ? device_integer<std::int32_t>(*type_found->value) : std::nullopt;
    if (!type)
        return failed(device_error("DV0006", "VKM device-data request missing device-data type"));
    const auto id_found = device_find(message, kRequestIdKeys);
    const auto id = id_found ? device_integer<std::int64_t>(*id_found->value) : std::nullopt;
    if (!id) return failed(device_error("DV0007", "VKM device-data request missing request_id"));

    const auto type_label = label ? label(*type) : std::nullopt;
    const auto kind = classify_device_data_kind(type_label);
    if (!kind)
        return failed(device_error(
            "DV0005", "unsupported VKM requested device data type " + std::to_string(*type)));
    auto bytes = collect(*kind);
    if (!bytes) return failed(std::move(bytes).error());

    Value collected = Value::object();
    collected.set("data_bytes", Value(static_cast<std::uint64_t>(bytes->size())));
    collected.set("device_data_kind", Value("CtpSystemInfo"));
    collected.set("enum_label", Value(*type_label));
    collected.set("request_id", Value(static_cast<long long>(*id)));
    collected.set("request_id_source", Value(id_found->key));
    collected.set("request_type_source", Value(type_found->key));
    collected.set("response_device_data_type", Value(static_cast<long long>(*type)));
    write_vkm_device_data_log("collected", collected);

    const Value* guid = message.find("request_guid");
    std::string request_guid;
    if (guid != nullptr && guid->is_string()) {
        request_guid = guid->as_string();
    } else {
        auto fresh = ozmira_shared::platform::os_random::uuid_v4();
        if (!fresh)
            return Err(ozmira_shared::error::api_error_with_detail("WS0002", fresh.error()));
        request_guid = std::move(*fresh);
    }
    Value data = Value::object();
    data.set("request_id", Value(static_cast<long long>(*id)));
    data.set("response_device_data", Value(device_base64(*bytes)));
    data.set("response_device_data_type", Value(static_cast<long long>(*type)));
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
    queued_fields.set("request_id", Value(static_cast<long long>(*id)));
    queued_fields.set("response_device_data_type", Value(static_cast<long long>(*type)));
    write_vkm_device_data_log("queued_response", queued_fields);
    return Ok;
}

}  // namespace tessaro::adapters::vkm::api::device_info
