#include "ozmira_shared/nats/subject.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_shared::nats {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes it takes in the text
};

// Decodes one UTF-8 sequence; a malformed one reads as U+FFFD over one byte, so that a segment
// holding it is refused like any other character outside the segment alphabet.
CodePoint decode_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (pos + length > text.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0xFFFD, 1};
    }
    return {value, length};
}

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The length of the longest (domain, action, verb) of the protocol with its two dots.
std::size_t longest_spec_length();

// The codes are not in the catalogue: the record carries this message and nothing else.
ApiError segment_error(std::string_view code, std::string message) {
    return error::api_error_from_code(code).with_message(message);
}

}  // namespace

Result<std::string> normalize_subject_segment(std::string_view label, std::string_view value) {
    const std::string_view trimmed = utils::white_space::trim_white_space(value);
    if (trimmed.empty()) {
        return Err(segment_error("NT0101",
                                 "subject segment '" + std::string(label) + "' cannot be empty"));
    }
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto cp = decode_at(trimmed, pos);
        const char32_t c = cp.value;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            out += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ' || c == '.' || c == '_') {
            out += '-';
        } else {
            return Err(segment_error("NT0102", "subject segment '" + std::string(label) +
                                                   "' contains invalid character '" + encode(c) +
                                                   "'"));
        }
        pos += cp.length;
    }
    return out;
}

Result<BrokerSubjectScope> broker_subject_scope(std::string_view namespace_,
                                                std::string_view adapter,
                                                std::string_view instance) {
    auto ns = normalize_subject_segment("namespace", namespace_);
    if (!ns) return Err(std::move(ns).error());
    auto ad = normalize_subject_segment("adapter", adapter);
    if (!ad) return Err(std::move(ad).error());
    auto in = normalize_subject_segment("instance", instance);
    if (!in) return Err(std::move(in).error());
    // The three segments, their dots and the longest triple of the protocol.
    const std::size_t longest = ns->size() + ad->size() + in->size() + 3 + longest_spec_length();
    if (longest > kMaxSubjectLength) {
        return Err(
            segment_error("NT0102", "subject scope is too long: its subjects would take up to " +
                                        std::to_string(longest) + " bytes, at most " +
                                        std::to_string(kMaxSubjectLength)));
    }
    return BrokerSubjectScope(std::move(*ns), std::move(*ad), std::move(*in));
}

Result<std::string> build_subject(const BrokerSubjectScope& scope, std::string_view domain,
                                  std::string_view action, std::string_view verb) {
    auto d = normalize_subject_segment("domain", domain);
    if (!d) return Err(std::move(d).error());
    auto a = normalize_subject_segment("action", action);
    if (!a) return Err(std::move(a).error());
    auto v = normalize_subject_segment("verb", verb);
    if (!v) return Err(std::move(v).error());
    const std::size_t length = scope.namespace_().size() + scope.adapter().size() +
                               scope.instance().size() + d->size() + a->size() + v->size() + 5;
    if (length > kMaxSubjectLength) {
        return Err(segment_error("NT0102", "subject is too long: " + std::to_string(length) +
                                               " bytes, at most " +
                                               std::to_string(kMaxSubjectLength)));
    }
    std::string subject;
    subject.reserve(length);
    const std::string* parts[] = {&scope.namespace_(), &scope.adapter(), &scope.instance(),
                                  &d.value(), &a.value()};
    for (const std::string* part : parts) {
        subject += *part;
        subject += '.';
    }
    subject += *v;
    return subject;
}

namespace {
inline constexpr SubjectSpec kAuthLoginReq{"auth", "login", "req"};
inline constexpr SubjectSpec kMetadataProductListReq{"metadata", "product_list", "req"};
inline constexpr SubjectSpec kMetadataContractListReq{"metadata", "contract_list", "req"};
inline constexpr SubjectSpec kMetadataEnumMappingsReq{"metadata", "enum_mappings", "req"};
inline constexpr SubjectSpec kSysPingEvt{"sys", "ping", "evt"};
inline constexpr SubjectSpec kMetadataProductEvt{"metadata", "product", "evt"};
inline constexpr SubjectSpec kSysConnEvt{"sys", "conn", "evt"};
inline constexpr SubjectSpec kAuthDisconnectReq{"auth", "disconnect", "req"};
inline constexpr SubjectSpec kSysErrorEvt{"sys", "error", "evt"};
inline constexpr SubjectSpec kAccountSnapshotReq{"account", "snapshot", "req"};
inline constexpr SubjectSpec kTradeFillEvt{"trade", "fill", "evt"};
inline constexpr SubjectSpec kOutrightOrderOpsReq{"outright_order", "ops", "req"};
inline constexpr SubjectSpec kStrategyOrderOpsReq{"strategy_order", "ops", "req"};
inline constexpr SubjectSpec kAccountSessionReq{"account", "session", "req"};
inline constexpr SubjectSpec kTradeOrderEvt{"trade", "order", "evt"};
inline constexpr SubjectSpec kMktdataSubscribeReq{"mktdata", "subscribe", "req"};
inline constexpr SubjectSpec kOrderAmendmentCheckReq{"order_amendment", "check", "req"};
inline constexpr SubjectSpec kTradePositionEvt{"trade", "position", "evt"};
inline constexpr SubjectSpec kStrategyContractListReq{"strategy", "contract_list", "req"};
inline constexpr SubjectSpec kConfigEndpointsUpd{"config", "endpoints", "upd"};
inline constexpr SubjectSpec kOrderOperationResultEvt{"order_operation", "result", "evt"};
inline constexpr SubjectSpec kMktdataPriceEvt{"mktdata", "price", "evt"};
inline constexpr SubjectSpec kStrategyContractCreateReq{"strategy", "contract_create", "req"};
inline constexpr SubjectSpec kStrategyContractDeleteReq{"strategy", "contract_delete", "req"};
inline constexpr SubjectSpec kStrategyContractUpdateReq{"strategy", "contract_update", "req"};
inline constexpr SubjectSpec kMktdataDomSubscribeReq{"mktdata_dom", "subscribe", "req"};
inline constexpr SubjectSpec kMktdataDomPriceEvt{"mktdata_dom", "price", "evt"};
inline constexpr SubjectSpec kSysReadyReq{"sys", "ready", "req"};

Result<std::string> build(const BrokerSubjectScope& scope, const SubjectSpec& spec) {
    return build_subject(scope, spec.domain, spec.action, spec.verb);
}

// Normalisation keeps the length of these ASCII names.
std::size_t longest_spec_length() {
    std::size_t longest = 0;
    for (const auto& operation : subject_operations()) {
        const auto& spec = operation.spec;
        longest = std::max(longest, spec.domain.size() + spec.action.size() + spec.verb.size() + 2);
    }
    return longest;
}
}  // namespace

#define OZMIRA_SUBJECT_OPERATION(fn, spec)                    \
    Result<std::string> fn(const BrokerSubjectScope& scope) { \
        return build(scope, spec);                            \
    }
OZMIRA_SUBJECT_OPERATION(auth_login_req_subject, kAuthLoginReq)
OZMIRA_SUBJECT_OPERATION(metadata_product_list_req_subject, kMetadataProductListReq)
OZMIRA_SUBJECT_OPERATION(metadata_contract_list_req_subject, kMetadataContractListReq)
OZMIRA_SUBJECT_OPERATION(metadata_enum_mappings_req_subject, kMetadataEnumMappingsReq)
OZMIRA_SUBJECT_OPERATION(sys_ping_evt_subject, kSysPingEvt)
OZMIRA_SUBJECT_OPERATION(metadata_product_evt_subject, kMetadataProductEvt)
OZMIRA_SUBJECT_OPERATION(sys_conn_evt_subject, kSysConnEvt)
OZMIRA_SUBJECT_OPERATION(auth_disconnect_req_subject, kAuthDisconnectReq)
OZMIRA_SUBJECT_OPERATION(sys_error_evt_subject, kSysErrorEvt)
OZMIRA_SUBJECT_OPERATION(account_snapshot_req_subject, kAccountSnapshotReq)
OZMIRA_SUBJECT_OPERATION(trade_fill_evt_subject, kTradeFillEvt)
OZMIRA_SUBJECT_OPERATION(outright_order_ops_req_subject, kOutrightOrderOpsReq)
OZMIRA_SUBJECT_OPERATION(strategy_order_ops_req_subject, kStrategyOrderOpsReq)
OZMIRA_SUBJECT_OPERATION(account_session_req_subject, kAccountSessionReq)
OZMIRA_SUBJECT_OPERATION(trade_order_evt_subject, kTradeOrderEvt)
OZMIRA_SUBJECT_OPERATION(mktdata_subscribe_req_subject, kMktdataSubscribeReq)
OZMIRA_SUBJECT_OPERATION(order_amendment_check_req_subject, kOrderAmendmentCheckReq)
OZMIRA_SUBJECT_OPERATION(trade_position_evt_subject, kTradePositionEvt)
OZMIRA_SUBJECT_OPERATION(strategy_contract_list_req_subject, kStrategyContractListReq)
OZMIRA_SUBJECT_OPERATION(config_endpoints_upd_subject, kConfigEndpointsUpd)
OZMIRA_SUBJECT_OPERATION(order_operation_result_evt_subject, kOrderOperationResultEvt)
OZMIRA_SUBJECT_OPERATION(mktdata_price_evt_subject, kMktdataPriceEvt)
OZMIRA_SUBJECT_OPERATION(strategy_contract_create_req_subject, kStrategyContractCreateReq)
OZMIRA_SUBJECT_OPERATION(strategy_contract_delete_req_subject, kStrategyContractDeleteReq)
OZMIRA_SUBJECT_OPERATION(strategy_contract_update_req_subject, kStrategyContractUpdateReq)
OZMIRA_SUBJECT_OPERATION(mktdata_dom_subscribe_req_subject, kMktdataDomSubscribeReq)
OZMIRA_SUBJECT_OPERATION(mktdata_dom_price_evt_subject, kMktdataDomPriceEvt)
OZMIRA_SUBJECT_OPERATION(sys_ready_req_subject, kSysReadyReq)
#undef OZMIRA_SUBJECT_OPERATION

const SubjectOperation (&subject_operations())[kSubjectOperationCount] {
    static const SubjectOperation table[kSubjectOperationCount] = {
        {"auth_login_req_subject", kAuthLoginReq, &auth_login_req_subject},
        {"metadata_product_list_req_subject", kMetadataProductListReq,
         &metadata_product_list_req_subject},
        {"metadata_contract_list_req_subject", kMetadataContractListReq,
         &metadata_contract_list_req_subject},
        {"metadata_enum_mappings_req_subject", kMetadataEnumMappingsReq,
         &metadata_enum_mappings_req_subject},
        {"sys_ping_evt_subject", kSysPingEvt, &sys_ping_evt_subject},
        {"metadata_product_evt_subject", kMetadataProductEvt, &metadata_product_evt_subject},
        {"sys_conn_evt_subject", kSysConnEvt, &sys_conn_evt_subject},
        {"auth_disconnect_req_subject", kAuthDisconnectReq, &auth_disconnect_req_subject},
        {"sys_error_evt_subject", kSysErrorEvt, &sys_error_evt_subject},
        {"account_snapshot_req_subject", kAccountSnapshotReq, &account_snapshot_req_subject},
        {"trade_fill_evt_subject", kTradeFillEvt, &trade_fill_evt_subject},
        {"outright_order_ops_req_subject", kOutrightOrderOpsReq, &outright_order_ops_req_subject},
        {"strategy_order_ops_req_subject", kStrategyOrderOpsReq, &strategy_order_ops_req_subject},
        {"account_session_req_subject", kAccountSessionReq, &account_session_req_subject},
        {"trade_order_evt_subject", kTradeOrderEvt, &trade_order_evt_subject},
        {"mktdata_subscribe_req_subject", kMktdataSubscribeReq, &mktdata_subscribe_req_subject},
        {"order_amendment_check_req_subject", kOrderAmendmentCheckReq,
         &order_amendment_check_req_subject},
        {"trade_position_evt_subject", kTradePositionEvt, &trade_position_evt_subject},
        {"strategy_contract_list_req_subject", kStrategyContractListReq,
         &strategy_contract_list_req_subject},
        {"config_endpoints_upd_subject", kConfigEndpointsUpd, &config_endpoints_upd_subject},
        {"order_operation_result_evt_subject", kOrderOperationResultEvt,
         &order_operation_result_evt_subject},
        {"mktdata_price_evt_subject", kMktdataPriceEvt, &mktdata_price_evt_subject},
        {"strategy_contract_create_req_subject", kStrategyContractCreateReq,
         &strategy_contract_create_req_subject},
        {"strategy_contract_delete_req_subject", kStrategyContractDeleteReq,
         &strategy_contract_delete_req_subject},
        {"strategy_contract_update_req_subject", kStrategyContractUpdateReq,
         &strategy_contract_update_req_subject},
        {"mktdata_dom_subscribe_req_subject", kMktdataDomSubscribeReq,
         &mktdata_dom_subscribe_req_subject},
        {"mktdata_dom_price_evt_subject", kMktdataDomPriceEvt, &mktdata_dom_price_evt_subject},
        {"sys_ready_req_subject", kSysReadyReq, &sys_ready_req_subject},
    };
    return table;
}

}  // namespace ozmira_shared::nats
