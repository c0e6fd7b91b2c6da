/*
 * Reads a scenario out of parsed JSON into the simulator's structs, and writes a client frame back
 * out as a line of JSON for the log. Reading goes top down: read_sim_scenario walks the
 * connections and hands each member to the reader for its shape, passing along the path so far.
 * The first refusal ends the whole read, with `why` holding that path and the reason. Readers fill
 * `out` in place as they go, so after a false return it may hold a partly read value and should
 * not be used.
 */
#include "cqg_sim_scenario.hpp"

#include "adapters/cqg/webapi/messages/envelopes_json_testing.hpp"
#include "adapters/cqg/webapi/testing/json_values.hpp"

namespace ozmira_sim::cqg {

namespace {

namespace wire = tessaro::adapters::cqg::webapi::wire;

// Returns false every time, so that a reader can set `why` and fail in one return statement. The
// path and reason are joined as "connections[0].rules: expected an array".
bool sim_refuse(std::string& why, const std::string& where, const std::string& what) {
    why = where + ": " + what;
    return false;
}

// A non-negative integer member of `in`, when present.
template <class T>
bool sim_read_count(const nlohmann::json& in, const char* name, std::optional<T>& out,
                    std::string& why, const std::string& where) {
    // An absent member is no error and leaves `out` as it came. The caller tells "not given" from
    // zero by whether the optional holds a value.
    if (!in.contains(name)) return true;
    const auto& value = in[name];
    // The parser stores non-negative integers as unsigned, so -1 and 1.0 both fail the first test.
    // The range is checked at 64 bits, before the cast below can cut anything off: for a 32-bit T,
    // 4294967295 passes and 4294967296 is refused.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max())
        return sim_refuse(why, where + "." + name, "expected a non-negative integer");
    out = static_cast<T>(value.get<std::uint64_t>());
    return true;
}

// Picks the deed by the member's name and checks the value for that deed. `out` is assigned only
// once the value has passed, so a refused deed leaves the earlier one in place. A new kind of deed
// needs a branch here, or it ends in the refusal at the bottom.
bool sim_read_deed(const std::string& name, const nlohmann::json& value, SimDeed& out,
                   std::string& why, const std::string& where) {
    const std::string at = where + "." + name;
    if (name == "server_msg") {
        SimSend send;
        wire::JsonError error;
        if (!read_json(value, send.message, error))
            return sim_refuse(why, at, error.text("ServerMsg"));
        out = std::move(send);
    } else if (name == "bytes") {
        SimSendBytes raw;
        wire::JsonError error;
        if (!wire::json_read_hex(value, raw.bytes, error))
            return sim_refuse(why, at, error.text("bytes"));
        out = std::move(raw);
    } else if (name == "text" || name == "ping") {
        if (!value.is_string()) return sim_refuse(why, at, "expected a string");
        if (name == "text")
            out = SimSendText{value.get<std::string>()};
        else
            out = SimWsPing{value.get<std::string>()};
    } else if (name == "close") {
        if (!value.is_object()) return sim_refuse(why, at, "expected an object");
        // With no members the close keeps neither code nor reason, which is how {} asks for a
        // close frame without payload.
        SimClose close;
        for (const auto& [member, item] : value.items()) {
            if (member == "code") {
                // Checked before the narrowing to 16 bits: 4999 passes and 5000 is refused.
                if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 4999)
                    return sim_refuse(why, at + ".code", "expected a close code");
                close.code = static_cast<std::uint16_t>(item.get<std::uint64_t>());
            } else if (member == "reason" && item.is_string()) {
                close.reason = item.get<std::string>();
            } else {
                return sim_refuse(why, at + "." + member, "not a member of a close");
            }
        }
        // In a websocket close frame the reason follows a two-byte code, so it cannot be sent
        // alone. This waits until the loop is done because the two members may come in either
        // order.
        if (!close.reason.empty() && !close.code)
            return sim_refuse(why, at, "a reason needs a code");
        out = std::move(close);
    } else if (name == "drop" || name == "silence" || name == "stop_reading") {
        // The comparison is with the JSON boolean, so 1 and "true" are refused just as false is. A
        // deed that is not wanted has to be left out.
        if (value != true) return sim_refuse(why, at, "expected true");
        if (name == "drop")
            out = SimDrop{};
        else if (name == "silence")
            out = SimSilence{};
        else
            out = SimStopReading{};
    } else {
        return sim_refuse(why, at, "not a deed or delay_ms");
    }
    return true;
}

// Appends to `out` in array order. An element is added before it is read, so a failed read leaves
// the refused action as the last one.
bool sim_read_actions(const nlohmann::json& in, std::vector<SimAction>& out, std::string& why,
                      const std::string& where) {
    if (!in.is_array()) return sim_refuse(why, where, "expected an array");
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!read_sim_action(in[i], out.emplace_back(), why)) {
            // read_sim_action does not know where its action stands and gives a path that starts
            // inside it. Putting the place in front completes it: ".delay_ms: expected..." for the
            // third action becomes "connections[0].timeline[2].delay_ms: expected...".
            why = where + "[" + std::to_string(i) + "]" + why;
            return false;
        }
    return true;
}

// Only "kind" is required. Unknown members are refused first, so a misspelt "request_id" is
// reported instead of quietly making a rule that matches more than was meant.
bool sim_read_rule(const nlohmann::json& in, SimRule& out, std::string& why,
                   const std::string& where) {
    if (!in.is_object()) return sim_refuse(why, where, "expected an object");
    for (const auto& [member, value] : in.items()) {
        if (member != "kind" && member != "request_id" && member != "times" && member != "answers")
            return sim_refuse(why, where + "." + member, "not a member of a rule");
    }
    // A missing kind, one that is not a string and a name that sim_client_kind_named does not know
    // all end as nullopt, and so share one refusal.
    const auto kind = in.contains("kind") && in["kind"].is_string()
                          ? sim_client_kind_named(in["kind"].get<std::string>())
                          : std::nullopt;
    if (!kind)
        return sim_refuse(why, where + ".kind", "expected the name of a client message kind");
    out.kind = *kind;
    if (!sim_read_count(in, "request_id", out.request_id, why, where) ||
        !sim_read_count(in, "times", out.times, why, where))
        return false;
    if (in.contains("answers"))
        return sim_read_actions(in["answers"], out.answers, why, where + ".answers");
    return true;
}

// Members that are left out keep the values `out` came with, which for a connection are the
// defaults of SimOrderPlay.
bool sim_read_orders(const nlohmann::json& in, SimOrderPlay& out, std::string& why,
                     const std::string& where) {
    if (!in.is_object()) return sim_refuse(why, where, "expected an object");
    for (const auto& [member, value] : in.items()) {
        const std::string at = where + "." + member;
        if (member == "outcomes") {
            if (!value.is_array()) return sim_refuse(why, at, "expected an array");
            // The list given replaces the outcomes already there and does not extend them; an
            // empty array leaves none.
            out.outcomes.clear();
            for (const auto& item : value) {
                const std::string name = item.is_string() ? item.get<std::string>() : "";
                if (name == "work")
                    out.outcomes.push_back(SimOrderOutcome::work);
                else if (name == "fill")
                    out.outcomes.push_back(SimOrderOutcome::fill);
                else if (name == "reject")
                    out.outcomes.push_back(SimOrderOutcome::reject);
                else
                    return sim_refuse(why, at, "expected \"work\", \"fill\" or \"reject\"");
            }
        } else if (member == "price_scale") {
            if (!value.is_number()) return sim_refuse(why, at, "expected a number");
            out.price_scale = value.get<double>();
        } else if (member == "trade_date") {
            if (!value.is_number_integer()) return sim_refuse(why, at, "expected an integer");
            out.trade_date = value.get<std::int64_t>();
        } else if (member == "reject_code") {
            // The loop is standing on this member, so sim_read_count either fails or sets `code`,
            // and the dereference below has a value. It takes `where`, not `at`, because it adds
            // the member's name to the path itself.
            std::optional<std::uint32_t> code;
            if (!sim_read_count(in, "reject_code", code, why, where)) return false;
            out.reject_code = *code;
        } else if (member == "reject_text") {
            if (!value.is_string()) return sim_refuse(why, at, "expected a string");
            out.reject_text = value.get<std::string>();
        } else {
            return sim_refuse(why, at, "not a member of an order play");
        }
    }
    return true;
}

// A message of the test-only side's JSON form.
template <class M>
bool sim_read_message(const nlohmann::json& in, M& out, std::string& why, const std::string& where,
                      const char* root) {
    wire::JsonError error;
    if (!read_json(in, out, error)) return sim_refuse(why, where, error.text(root));
    return true;
}

// Reads an array of one message type and stops at the first bad element, whose index goes into the
// path, as in "connections[0].contract_metadata[1]".
template <class M>
bool sim_read_messages(const nlohmann::json& in, std::vector<M>& out, std::string& why,
                       const std::string& where, const char* root) {
    if (!in.is_array()) return sim_refuse(why, where, "expected an array");
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!sim_read_message(in[i], out.emplace_back(), why, where + "[" + std::to_string(i) + "]",
                              root))
            return false;
    return true;
}

// The key is the symbol as the scenario writes it; it is not compared with anything inside the
// metadata. A JSON object holds each key once, so no check for duplicates is needed here, unlike
// in sim_read_metadata.
bool sim_read_resolutions(const nlohmann::json& in, SimSymbolResolutions& out, std::string& why,
                          const std::string& where) {
    if (!in.is_object()) return sim_refuse(why, where, "expected an object");
    for (const auto& [symbol, value] : in.items())
        if (!sim_read_message(value, out[symbol], why, where + "." + symbol, "ContractMetadata"))
            return false;
    return true;
}

// The entries come as an array and their key lies inside each message, so they are all read into a
// list first and then filed by contract_id.
bool sim_read_metadata(const nlohmann::json& in, SimContractMetadata& out, std::string& why,
                       const std::string& where) {
    std::vector<webapi::ContractMetadata> listed;
    if (!sim_read_messages(in, listed, why, where, "ContractMetadata")) return false;
    // emplace does not overwrite: it reports false when the key is taken. If the first two entries
    // share a contract_id, the refusal names index 1, the repeat.
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (!out.emplace(listed[i].contract_id, std::move(listed[i])).second)
            return sim_refuse(why, where + "[" + std::to_string(i) + "]",
                              "a second entry of the same contract_id");
    return true;
}

bool sim_read_tree(const nlohmann::json& in, SimSymbolTree& out, std::string& why,
                   const std::string& where) {
    if (!in.is_object()) return sim_refuse(why, where, "expected an object");
    for (const auto& [name, value] : in.items()) {
        const std::string at = where + "." + name;
        if (!value.is_object()) return sim_refuse(why, at, "expected an object");
        // The node is made before its members are read, so a name with {} still gets an entry, one
        // with default contents.
        SimSymbolNode& node = out[name];
        for (const auto& [member, item] : value.items()) {
            const std::string member_at = at + "." + member;
            if (member == "symbols") {
                if (!sim_read_messages(item, node.symbols, why, member_at, "Symbol")) return false;
            } else if (member == "categories") {
                if (!sim_read_messages(item, node.categories, why, member_at, "SymbolCategory"))
                    return false;
            } else if (member == "reports") {
                // Read through an optional because node.reports is a plain count. The whole node
                // `value` is passed, not `item`, since sim_read_count looks the member up by name.
                std::optional<std::size_t> reports;
                if (!sim_read_count(value, "reports", reports, why, at)) return false;
                node.reports = *reports;
            } else {
                return sim_refuse(why, member_at, "not a member of a symbol tree node");
            }
        }
    }
    return true;
}

}  // namespace

// Paths in `why` start at the action itself, so a caller that knows its place puts that in front,
// as sim_read_actions does.
bool read_sim_action(const nlohmann::json& in, SimAction& out, std::string& why) {
    if (!in.is_object()) return sim_refuse(why, "", "expected an object");
    bool has_deed = false;
    for (const auto& [member, value] : in.items()) {
        if (member == "delay_ms") {
            if (!value.is_number_unsigned())
                return sim_refuse(why, ".delay_ms", "expected a non-negative integer");
            out.delay = std::chrono::milliseconds(value.get<std::uint64_t>());
            continue;
        }
        // Tested before the deed is read, so a second one cannot replace the first. In {"ping":
        // "a", "text": "b"} the members come in key order, and the refusal names ".text". After a
        // first deed, an unknown member gets this message too.
        if (has_deed) return sim_refuse(why, "." + member, "an action holds one deed");
        if (!sim_read_deed(member, value, out.deed, why, "")) return false;
        has_deed = true;
    }
    // Reached by {} and by an action with nothing but a delay.
    if (!has_deed) return sim_refuse(why, "", "an action holds one deed");
    return true;
}

bool read_sim_scenario(const nlohmann::json& in, SimScenario& out, std::string& why) {
    // Clears whatever the caller's scenario held, so that connections from an earlier read do not
    // stay in front of the new ones.
    out = {};
    if (!in.is_object()) return sim_refuse(why, "scenario", "expected an object");
    // Without the member the scenario is valid and has no connections. Other members at this level
    // are not looked at; the program refuses unknown ones before it calls this.
    if (!in.contains("connections")) return true;
    const auto& connections = in["connections"];
    if (!connections.is_array()) return sim_refuse(why, "connections", "expected an array");
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const std::string where = "connections[" + std::to_string(i) + "]";
        const auto& entry = connections[i];
        // Taken anew for each entry, because adding the next connection may move the earlier ones
        // and leave an old reference dangling.
        auto& script = out.connections.emplace_back();
        if (!entry.is_object()) return sim_refuse(why, where, "expected an object");
        for (const auto& [member, value] : entry.items()) {
            if (member == "rules") {
                if (!value.is_array())
                    return sim_refuse(why, where + ".rules", "expected an array");
                for (std::size_t r = 0; r < value.size(); ++r)
                    if (!sim_read_rule(value[r], script.rules.emplace_back(), why,
                                       where + ".rules[" + std::to_string(r) + "]"))
                        return false;
            } else if (member == "timeline") {
                if (!sim_read_actions(value, script.timeline, why, where + ".timeline"))
                    return false;
            } else if (member == "orders") {
                // emplace makes the play present even when the object is empty, so "orders": {}
                // means an order play with its defaults, while leaving the member out means none.
                // The three symbol members below work the same way.
                if (!sim_read_orders(value, script.orders.emplace(), why, where + ".orders"))
                    return false;
            } else if (member == "symbol_resolutions") {
                if (!sim_read_resolutions(value, script.symbol_resolutions.emplace(), why,
                                          where + ".symbol_resolutions"))
                    return false;
            } else if (member == "contract_metadata") {
                if (!sim_read_metadata(value, script.contract_metadata.emplace(), why,
                                       where + ".contract_metadata"))
                    return false;
            } else if (member == "symbol_tree") {
                if (!sim_read_tree(value, script.symbol_tree.emplace(), why,
                                   where + ".symbol_tree"))
                    return false;
            } else {
                return sim_refuse(why, where + "." + member, "not a member of a connection");
            }
        }
    }
    return true;
}

nlohmann::json sim_client_frame_json(const SimClientFrame& frame, SimTime epoch) {
    // The fields every line has, whether or not the frame decoded. The arrival time is a fraction
    // of milliseconds, so 1500 microseconds after `epoch` gives 1.5.
    nlohmann::json line{
        {"connection", frame.connection},
        {"arrived_ms", std::chrono::duration<double, std::milli>(frame.arrived - epoch).count()},
        {"binary", frame.binary},
        {"size", frame.bytes.size()}};
    // Declared outside the branch because the bytes are written after it and depend on what was
    // hidden there.
    bool hid_secret = false;
    if (frame.message) {
        const auto head = sim_client_head(*frame.message);
        line["kind"] = sim_client_kind_name(head.kind);
        // Both sides of the choice are made JSON values so that they share a type. A missing id is
        // written as null, which keeps the member on every decoded line.
        line["request_id"] = head.request_id ? nlohmann::json(*head.request_id) : nlohmann::json();
        line["rule"] = frame.rule ? nlohmann::json(*frame.rule) : nlohmann::json();
        wire::JsonWriting writing;
        writing.hide_secrets = true;
        write_json(*frame.message, line["message"], writing);
        // Read only after write_json has run, since the writing reports through this flag whether
        // it replaced a secret.
        hid_secret = writing.hid_secret;
    } else {
        line["error"] = frame.error;
    }
    // The bytes would show what the message hides.
    line["bytes"] =
        hid_secret ? nlohmann::json() : nlohmann::json(wire::json_hex_text(frame.bytes));
    return line;
}

}  // namespace ozmira_sim::cqg
