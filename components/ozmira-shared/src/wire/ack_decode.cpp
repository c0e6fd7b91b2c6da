#include "ozmira_shared/wire/ack_decode.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::nats::detail {
namespace {

// Stands for the caller's data type in the one compiled reading of acknowledgements and
// envelopes: its codec hands the text to the reader of the decode in progress on this thread.
struct CallersData {};

thread_local const AckDataReader* current_reader = nullptr;

}  // namespace
}  // namespace ozmira_shared::nats::detail

template <>
struct ozmira_shared::codec::Codec<ozmira_shared::nats::detail::CallersData> {
    using D = ozmira_shared::nats::detail::CallersData;
    static std::string expecting() { return "the reply's data"; }
    static bool read(detail::TextReader& r, D&) {
        const auto* reader = ozmira_shared::nats::detail::current_reader;
        return reader->read(r, reader->target);
    }
    // Only ever read from text.
    static bool read(detail::TreeReader& t, const Value&, D&) {
        return t.fail(ErrorKind::custom, "the reply's data is read from text only");
    }
    static void write(detail::TextWriter& w, const D&) { w.null(); }
    static Value to_value(detail::TreeWriter&, const D&) { return Value(); }
};

namespace ozmira_shared::nats::detail {

Result<AckHead, std::string> read_ack(std::string_view body, const AckDataReader& data) {
    current_reader = &data;
    struct Done {
        ~Done() { current_reader = nullptr; }
    } done;
    if (auto bare = codec::read_text<NatsAck<CallersData>>(body))
        return AckHead{bare->ok, std::move(bare->error)};
    // The bare reading's error is dropped: a reply that is neither form is described by what the
    // envelope reading found. Data the bare reading left behind does not count.
    data.reset(data.target);
    auto enveloped = codec::read_text<NatsEnvelope<CallersData>>(body);
    if (!enveloped) return Err(enveloped.error().text());
    return AckHead{enveloped->payload.ok, std::move(enveloped->payload.error)};
}

error::ApiError undecodable_reply_error(std::string_view decode_code, std::string_view detail) {
    // Builds the code's record with "detail" filled in and logs it once.
    return error::api_error_with_detail(decode_code, detail);
}

error::ApiError malformed_ack_error(std::string_view decode_code) {
    return error::api_error_from_code(decode_code).with_message("adapter returned malformed ack");
}

error::ApiError empty_ack_error(std::string_view decode_code) {
    return error::api_error_from_code(decode_code)
        .with_message("adapter returned empty ack payload")
        .with_key(decode_code);
}

}  // namespace ozmira_shared::nats::detail
