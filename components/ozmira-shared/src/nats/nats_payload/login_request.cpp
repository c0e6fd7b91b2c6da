/*
 * Parses login requests from text and defines how AuthLoginMeta is read and written. Two members
 * have fields of their own, appEnv and instance; a member with any other name is kept in extra, so
 * it survives a read followed by a write. The text reader and the tree reader both refuse a
 * repeated appEnv or instance, and both writers leave out one that is not set.
 */
#include "ozmira_shared/nats/nats_payload/login_request.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

Result<AuthLoginRequest, codec::Error> parse_auth_login_request(std::string_view body) {
    return codec::read_text<AuthLoginRequest>(body);
}

Result<WorkerLoginRequest, codec::Error> parse_worker_login_request(std::string_view body) {
    return codec::read_text<WorkerLoginRequest>(body);
}

}  // namespace ozmira_shared::nats::nats_payload

namespace ozmira_shared::codec {
namespace {
using nats::nats_payload::AdapterLoginContext;
using nats::nats_payload::AuthLoginMeta;
using AppEnvCodec = Codec<std::optional<std::string>>;
using InstanceCodec = Codec<std::optional<AdapterLoginContext>>;
constexpr std::string_view kAppEnv = "appEnv";
constexpr std::string_view kInstance = "instance";
}  // namespace

std::string Codec<AuthLoginMeta>::expecting() {
    return "struct AuthLoginMeta";
}

bool Codec<AuthLoginMeta>::read(detail::TextReader& r, T& out) {
    r.skip_ws();
    // The end of input is tested before peek, so empty text is reported as such and not as a wrong
    // type.
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '{') return r.invalid_type(expecting());
    if (!r.enter()) return false;
    r.bump();
    // Clears what the caller's object held before; a read that fails later can still leave it
    // partly filled, so out counts only when the result is true.
    out = T{};
    // Separate flags record that a member was met, so a repeat is found whatever value the first
    // one left in its field.
    bool seen_env = false, seen_instance = false;
    bool first = true, more = false;
    std::vector<std::pair<std::string, Value>> set_aside;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view view;
        if (!r.read_key(view)) return false;
        // Copied, because set_aside must own the name after the reader has moved on.
        std::string name(view);
        if (!r.colon()) return false;
        if (name == kAppEnv) {
            if (seen_env) return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(kAppEnv));
            seen_env = true;
            if (!AppEnvCodec::read(r, out.app_env)) return false;
        } else if (name == kInstance) {
            if (seen_instance)
                return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(kInstance));
            seen_instance = true;
            if (!InstanceCodec::read(r, out.instance)) return false;
        } else {
            Value value;
            if (!r.read_value(value, false)) return false;
            set_aside.emplace_back(std::move(name), std::move(value));
        }
    }
    r.bump();
    r.leave();
    // Extra members are stored only once the whole object has been read. A repeated unknown name
    // is no error and the last one wins: {"a":1,"a":2} leaves 2 under a.
    for (auto& [name, value] : set_aside)
        out.extra.insert_or_assign(std::move(name), std::move(value));
    return true;
}

bool Codec<AuthLoginMeta>::read(detail::TreeReader& t, const Value& v, T& out) {
    if (!v.is_object()) return t.invalid_type(v, expecting());
    out = T{};
    bool seen_env = false, seen_instance = false;
    for (const auto& [name, value] : v.as_object()) {
        if (name == kAppEnv || name == kInstance) {
            // The reference picks the flag of the member at hand, so one duplicate check serves
            // both names.
            bool& seen = name == kAppEnv ? seen_env : seen_instance;
            if (seen) return t.fail(ErrorKind::duplicate_field, detail::msg_duplicate(name));
            seen = true;
            t.enter_key(name);
            const bool ok = name == kAppEnv ? AppEnvCodec::read(t, value, out.app_env)
                                            : InstanceCodec::read(t, value, out.instance);
            if (!ok) return false;
            // Reached only after a good read; on failure the function returns with the key still
            // entered.
            t.leave();
        } else {
            out.extra.insert_or_assign(name, t.content ? detail::to_tree(value) : value);
        }
    }
    return true;
}

void Codec<AuthLoginMeta>::write(detail::TextWriter& w, const T& v) {
    w.begin_object();
    bool first = true;
    if (v.app_env) {
        w.key(first, kAppEnv);
        w.string(*v.app_env);
    }
    if (v.instance) {
        w.key(first, kInstance);
        Codec<AdapterLoginContext>::write(w, *v.instance);
    }
    // Neither reader puts appEnv or instance into extra, so an object they filled writes each name
    // at most once. Code that fills extra by hand must keep to that.
    for (const auto& [name, value] : v.extra) {
        w.key(first, name);
        w.value(value);
    }
    w.end_object(first);
}

Value Codec<AuthLoginMeta>::to_value(detail::TreeWriter& w, const T& v) {
    Value object = Value::object();
    // Extra members go in first here and the named ones after them, the reverse of the text
    // writer's order.
    for (const auto& [name, value] : v.extra) object.set(name, value);
    if (v.app_env) object.set(std::string(kAppEnv), Value(*v.app_env));
    if (v.instance)
        object.set(std::string(kInstance), Codec<AdapterLoginContext>::to_value(w, *v.instance));
    return object;
}

}  // namespace ozmira_shared::codec

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AdapterLoginContext);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AuthLoginRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::WorkerLoginRequest);
