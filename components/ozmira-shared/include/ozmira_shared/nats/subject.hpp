// Subjects between the desktop program and its broker workers.
//
// Every subject has six dot-separated segments: namespace, adapter, instance (the scope of one
// worker connection) and domain, action, verb (one of the fixed triples below). A segment holds
// only "a"-"z", "0"-"9" and "-", so a built subject never contains white space, upper case or a
// NATS wildcard and always has exactly six tokens. Nobody writes a subject by hand: callers build a
// scope once per connection (through `broker_subject_scope`, the only way to make one) and ask for
// the subject of one of the named operations.
//
// A subject also fits the server's protocol line: the server answers a longer line by dropping
// the whole connection, so a scope or subject that could not be sent is refused when it is built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats {

using error::ApiError;

// The longest protocol line the server takes (its default "max_control_line", which nats.conf
// leaves as it is).
inline constexpr std::size_t kServerMaxControlLine = 4096;
// Room a message's protocol line needs beside its subject and reply subject ("HPUB", spaces,
// two sizes, the line end).
inline constexpr std::size_t kProtocolLineOverhead = 64;
// The longest subject this program builds, leaving room for a reply subject of the client's
// inbox form and the rest of the line.
inline constexpr std::size_t kMaxSubjectLength = kServerMaxControlLine - 256;

// The first three segments of a broker subject, each already normalised, and short enough that
// every subject of the protocol built on them fits kMaxSubjectLength. Made only by
// `broker_subject_scope`, so a scope never bypasses those checks.
class BrokerSubjectScope {
public:
    const std::string& namespace_() const { return ns_; }    // always "broker" in this system
    const std::string& adapter() const { return adapter_; }  // "vkm", "cqg", "ctp" or "tt"
    const std::string& instance() const {
        return instance_;
    }  // the broker connection id, normalised

    friend bool operator==(const BrokerSubjectScope&, const BrokerSubjectScope&) = default;

private:
    friend Result<BrokerSubjectScope> broker_subject_scope(std::string_view, std::string_view,
                                                           std::string_view);
    BrokerSubjectScope(std::string namespace_, std::string adapter, std::string instance)
        : ns_(std::move(namespace_)),
          adapter_(std::move(adapter)),
          instance_(std::move(instance)) {}

    std::string ns_;
    std::string adapter_;
    std::string instance_;
};

// Normalises one segment: trims Unicode white space at both ends, keeps [a-z0-9-], lower-cases
// [A-Z], turns " ", "." and "_" into "-", and refuses anything else. `label` names the segment in
// the error ("namespace", "adapter", "instance", "domain", "action" or "verb").
// Errors: NT0101 when nothing is left after trimming; NT0102 naming the first refused character.
Result<std::string> normalize_subject_segment(std::string_view label, std::string_view value);

// Builds a scope; the first failing segment (namespace, adapter, instance in that order) decides.
// A scope whose longest protocol subject would pass kMaxSubjectLength is NT0102 ("subject scope is
// too long: ...").
Result<BrokerSubjectScope> broker_subject_scope(std::string_view namespace_,
                                                std::string_view adapter,
                                                std::string_view instance);

// Joins the scope (as stored) with the normalised domain, action and verb. A subject longer than
// kMaxSubjectLength is NT0102 ("subject is too long: ...").
Result<std::string> build_subject(const BrokerSubjectScope& scope, std::string_view domain,
                                  std::string_view action, std::string_view verb);

// One fixed (domain, action, verb) triple of the protocol.
struct SubjectSpec {
    std::string_view domain;
    std::string_view action;
    std::string_view verb;
};

// The protocol's subjects, in the order both programs declare them.
Result<std::string> auth_login_req_subject(const BrokerSubjectScope& scope);
Result<std::string> metadata_product_list_req_subject(const BrokerSubjectScope& scope);
Result<std::string> metadata_contract_list_req_subject(const BrokerSubjectScope& scope);
Result<std::string> metadata_enum_mappings_req_subject(const BrokerSubjectScope& scope);
Result<std::string> sys_ping_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> metadata_product_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> sys_conn_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> auth_disconnect_req_subject(const BrokerSubjectScope& scope);
Result<std::string> sys_error_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> account_snapshot_req_subject(const BrokerSubjectScope& scope);
Result<std::string> trade_fill_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> outright_order_ops_req_subject(const BrokerSubjectScope& scope);
Result<std::string> strategy_order_ops_req_subject(const BrokerSubjectScope& scope);
Result<std::string> account_session_req_subject(const BrokerSubjectScope& scope);
Result<std::string> trade_order_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> mktdata_subscribe_req_subject(const BrokerSubjectScope& scope);
Result<std::string> order_amendment_check_req_subject(const BrokerSubjectScope& scope);
Result<std::string> trade_position_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> strategy_contract_list_req_subject(const BrokerSubjectScope& scope);
Result<std::string> config_endpoints_upd_subject(const BrokerSubjectScope& scope);
Result<std::string> order_operation_result_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> mktdata_price_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> strategy_contract_create_req_subject(const BrokerSubjectScope& scope);
Result<std::string> strategy_contract_delete_req_subject(const BrokerSubjectScope& scope);
Result<std::string> strategy_contract_update_req_subject(const BrokerSubjectScope& scope);
Result<std::string> mktdata_dom_subscribe_req_subject(const BrokerSubjectScope& scope);
Result<std::string> mktdata_dom_price_evt_subject(const BrokerSubjectScope& scope);
Result<std::string> sys_ready_req_subject(const BrokerSubjectScope& scope);

// The operations above as a table (name, triple, operation), in declaration order, so that both
// programs and the tests can walk the protocol's subjects without restating them.
struct SubjectOperation {
    std::string_view name;
    SubjectSpec spec;
    Result<std::string> (*build)(const BrokerSubjectScope&);
};
inline constexpr std::size_t kSubjectOperationCount = 28;
const SubjectOperation (&subject_operations())[kSubjectOperationCount];

}  // namespace ozmira_shared::nats
