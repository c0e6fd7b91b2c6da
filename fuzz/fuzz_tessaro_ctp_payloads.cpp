// The CTP payload readers on arbitrary bytes: the input is read as a text field, as a native
// error answer, as a digit text, and as a list of each record kind (cut into records of the
// kind's size, the last one possibly short), with every field of each decoded record read. No
// crash or undefined behaviour; every failure is a CT0001 error; a text that reads is a view
// into the input before a NUL, printable UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"

namespace {

namespace payloads = tessaro::adapters::ctp::domain::payloads;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
    if (!condition) std::abort();
}

void require_ct0001(const ozmira_shared::error::ApiError& error) {
    require(error.error_code == "CT0001");
    require(error.error_key && error.error_key->starts_with("CT0001."));
}

template <class T>
void check(const tessaro::Result<T>& result) {
    if (!result) require_ct0001(result.error());
}

void check_text(const tessaro::Result<std::string_view>& text, std::span<const std::uint8_t> in) {
    if (!text) {
        require_ct0001(text.error());
        return;
    }
    require(text->empty() || static_cast<const void*>(text->data()) == in.data());
    require(text->size() < in.size() && in[text->size()] == 0);
    require(payloads::is_printable_ctp_text(*text));
}

// Every field of one record, read as its owner would.
void read_all(const payloads::CtpResponseInfoPayload& r) {
    check(r.message());
}
void read_all(const payloads::CtpLoginPayload& r) {
    check(r.trading_day());
    check(r.max_order_ref());
}
void read_all(const payloads::CtpInvestorPayload& r) {
    check(r.broker_id());
    check(r.investor_id());
}
void read_all(const payloads::CtpTradingAccountPayload& r) {
    for (const auto& text : {r.broker_id(), r.account_id(), r.currency(), r.trading_day()})
        check(text);
    for (const auto& amount : {r.equity(), r.purchasing_power(), r.used_margin(), r.unrealized_pl(),
                               r.realized_pl(), r.commission()})
        check(amount);
}
void read_all(const payloads::CtpPositionPayload& r) {
    for (const auto& text : {r.broker_id(), r.investor_id(), r.exchange_id(), r.instrument_id(),
                             r.trading_day(), r.investment_unit()})
        check(text);
    for (const auto& amount : {r.position_cost(), r.open_cost(), r.position_profit(),
                               r.close_profit(), r.commission(), r.used_margin()})
        check(amount);
    for (const auto& code : {r.direction(), r.hedge_flag(), r.position_date()})
        require(!code || (*code >= 0x20 && *code <= 0x7E));
}
void read_all(const payloads::CtpSettlementPayload& r) {
    for (const auto& text :
         {r.broker_id(), r.investor_id(), r.account_id(), r.currency(), r.trading_day()})
        check(text);
    if (const auto content = r.content()) require(content->size() < 501);
}

template <class Record>
void decode_list(std::span<const std::uint8_t> in) {
    std::vector<Bytes> list;
    for (std::size_t at = 0; at < in.size(); at += Record::kBytes) {
        const auto piece = in.subspan(at, std::min(in.size() - at, Record::kBytes));
        list.emplace_back(piece.begin(), piece.end());
    }
    const auto decoded = payloads::decode_ctp_fixed_records<Record>(list);
    const bool all_sized = in.size() % Record::kBytes == 0;
    require(bool(decoded) == all_sized);
    if (!decoded) {
        require(decoded.error().error_key == "CT0001.nativeIncompatible");
        return;
    }
    require(decoded->size() == list.size());
    for (const Record& record : *decoded) read_all(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    check_text(payloads::read_ctp_native_text(in), in);
    check(payloads::decode_ctp_digit_text(in));

    const auto error = payloads::ctp_native_error_response("queryFailed", in);
    require_ct0001(error);
    const std::string key = error.error_key.value_or("");
    require(key == "CT0001.nativeFailure" || key == "CT0001.queryFailed.ctp" ||
            key == "CT0001.queryFailed.ctpCodeOnly");
    if (key != "CT0001.nativeFailure") require(size == payloads::kCtpErrorResponseBytes);
    if (payloads::is_queueable_ctp_error_response(in)) require(key != "CT0001.nativeFailure");

    decode_list<payloads::CtpResponseInfoPayload>(in);
    decode_list<payloads::CtpLoginPayload>(in);
    decode_list<payloads::CtpInvestorPayload>(in);
    decode_list<payloads::CtpTradingAccountPayload>(in);
    decode_list<payloads::CtpPositionPayload>(in);
    decode_list<payloads::CtpSettlementPayload>(in);
    return 0;
}
