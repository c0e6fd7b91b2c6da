// Records, read and written through their tables (detail/runtime.hpp): the object form, the
// positional array form, flattened members, and the member rules every record shares.
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ozmira_shared/codec/builtin.hpp"
#include "ozmira_shared/codec/detail/runtime.hpp"
#include "plain.hpp"

namespace ozmira_shared::codec::detail {

namespace {

// Which members a read has met: one word for a record of up to 64 members, flags beyond.
class Seen {
public:
    explicit Seen(std::size_t n) {
        if (n > 64) many_ = std::make_unique<bool[]>(n);  // all false
    }
    // Marks member i; false when it was marked already.
    bool mark(std::size_t i) {
        if (many_) return !std::exchange(many_[i], true);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (bits_ & bit) return false;
        bits_ |= bit;
        return true;
    }
    bool has(std::size_t i) const { return many_ ? many_[i] : ((bits_ >> i) & 1) != 0; }
    // The first required member not met, in declaration order; d.count when none is missing.
    std::size_t first_missing(const RecordDesc& d) const {
        if (!many_) {
            const std::uint64_t missing = d.required_bits & ~bits_;
            return missing ? static_cast<std::size_t>(std::countr_zero(missing)) : d.count;
        }
        for (std::size_t i = 0; i < d.count; ++i)
            if (d.members[i].required && !many_[i]) return i;
        return d.count;
    }

private:
    std::uint64_t bits_ = 0;
    std::unique_ptr<bool[]> many_;
};

// ---- the plain member types, read here: the value in its plain form straight from the position
// the key check left in a register, anything else through the built-in codec.

const char* try_plain(const char* p, const char* end, std::string& out) {
    return plain::text(p, end, out);
}
const char* try_plain(const char* p, const char* end, bool& out) {
    return plain::boolean(p, end, out);
}
const char* try_plain(const char* p, const char* end, double& out) {
    return plain::decimal(p, end, out);
}

template <class I>
requires std::is_integral_v<I>
const char* try_plain(const char* p, const char* end, I& out) {
    std::uint64_t v = 0;
    const char* q = plain::digits(p, end, v);
    // A negative or too large integer is left to the built-in codec, which reads or refuses it.
    if (!q || v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return nullptr;
    out = static_cast<I>(v);
    return q;
}

template <class T>
const char* try_plain(const char* p, const char* end, std::optional<T>& out) {
    if (const char* q = plain::literal(p, end, "null")) {
        out.reset();
        return q;
    }
    return try_plain(p, end, out.emplace());
}

template <class T>
bool read_plain(TextReader& r, T& out) {
    if (const char* q = try_plain(r.position(), r.limit(), out)) {
        r.move_to(q);
        return true;
    }
    return Codec<T>::read(r, out);
}

template <class T>
bool read_plain_as(TextReader& r, void* value) {
    return read_plain(r, *static_cast<T*>(value));
}

bool read_member_value(TextReader& r, const MemberDesc& m, void* value) {
    switch (m.ops->plain) {
        case Plain::none:
            break;
        case Plain::text:
            return read_plain_as<std::string>(r, value);
        case Plain::flag:
            return read_plain_as<bool>(r, value);
        case Plain::f64:
            return read_plain_as<double>(r, value);
        case Plain::i32:
            return read_plain_as<std::int32_t>(r, value);
        case Plain::i64:
            return read_plain_as<std::int64_t>(r, value);
        case Plain::u32:
            return read_plain_as<std::uint32_t>(r, value);
        case Plain::u64:
            return read_plain_as<std::uint64_t>(r, value);
        case Plain::optional_text:
            return read_plain_as<std::optional<std::string>>(r, value);
        case Plain::optional_flag:
            return read_plain_as<std::optional<bool>>(r, value);
        case Plain::optional_f64:
            return read_plain_as<std::optional<double>>(r, value);
        case Plain::optional_i32:
            return read_plain_as<std::optional<std::int32_t>>(r, value);
        case Plain::optional_i64:
            return read_plain_as<std::optional<std::int64_t>>(r, value);
        case Plain::optional_u32:
            return read_plain_as<std::optional<std::uint32_t>>(r, value);
        case Plain::optional_u64:
            return read_plain_as<std::optional<std::uint64_t>>(r, value);
    }
    return m.ops->read_text(r, value);
}

// The writes of the same common member types, called directly instead of through their ops.
void write_plain(TextWriter& w, const std::string& v) {
    w.string(v);
}
void write_plain(TextWriter& w, bool v) {
    w.boolean(v);
}
void write_plain(TextWriter& w, double v) {
    w.floating(v);
}
void write_plain(TextWriter& w, std::int32_t v) {
    w.signed_integer(v);
}
void write_plain(TextWriter& w, std::int64_t v) {
    w.signed_integer(v);
}
void write_plain(TextWriter& w, std::uint32_t v) {
    w.unsigned_integer(v);
}
void write_plain(TextWriter& w, std::uint64_t v) {
    w.unsigned_integer(v);
}
template <class T>
void write_plain(TextWriter& w, const std::optional<T>& v) {
    if (v)
        write_plain(w, *v);
    else
        w.null();
}

template <class T>
void write_plain_as(TextWriter& w, const void* value) {
    write_plain(w, *static_cast<const T*>(value));
}

void write_member_value(TextWriter& w, const MemberDesc& m, const void* value) {
    switch (m.ops->plain) {
        case Plain::none:
            break;
        case Plain::text:
            return write_plain_as<std::string>(w, value);
        case Plain::flag:
            return write_plain_as<bool>(w, value);
        case Plain::f64:
            return write_plain_as<double>(w, value);
        case Plain::i32:
            return write_plain_as<std::int32_t>(w, value);
        case Plain::i64:
            return write_plain_as<std::int64_t>(w, value);
        case Plain::u32:
            return write_plain_as<std::uint32_t>(w, value);
        case Plain::u64:
            return write_plain_as<std::uint64_t>(w, value);
        case Plain::optional_text:
            return write_plain_as<std::optional<std::string>>(w, value);
        case Plain::optional_flag:
            return write_plain_as<std::optional<bool>>(w, value);
        case Plain::optional_f64:
            return write_plain_as<std::optional<double>>(w, value);
        case Plain::optional_i32:
            return write_plain_as<std::optional<std::int32_t>>(w, value);
        case Plain::optional_i64:
            return write_plain_as<std::optional<std::int64_t>>(w, value);
        case Plain::optional_u32:
            return write_plain_as<std::optional<std::uint32_t>>(w, value);
        case Plain::optional_u64:
            return write_plain_as<std::optional<std::uint64_t>>(w, value);
    }
    m.ops->write_text(w, value);
}

bool read_member(TextReader& r, const MemberDesc& m, void* record) {
    return read_member_value(r, m, m.at(record));
}
bool read_member(TreeReader& t, const MemberDesc& m, const Value& v, void* record) {
    return m.ops->read_tree(t, v, m.at(record));
}

// The member named `key`: by name (starting where the previous match left off, since members
// mostly arrive in declaration order), then by alias. Flattened members have no name of their own.
int find_member(const RecordDesc& d, std::string_view key, std::size_t& hint) {
    for (std::size_t k = 0; k < d.count; ++k) {
        std::size_t j = hint + k;
        if (j >= d.count) j -= d.count;
        const MemberDesc& m = d.members[j];
        if (m.name.size() == key.size() && !m.flat &&
            std::char_traits<char>::compare(m.name.data(), key.data(), key.size()) == 0) {
            hint = j + 1;
            return static_cast<int>(j);
        }
    }
    if (d.any_alias)
        for (std::size_t j = 0; j < d.count; ++j)
            if (!d.members[j].alias.empty() && d.members[j].alias == key)
                return static_cast<int>(j);
    return -1;
}

// The next member's key: in place when it is the member after the previous match, else read and
// looked up. -1: not a member of this record (`key` then holds it); -2: the read failed.
int next_key(TextReader& r, const RecordDesc& d, std::size_t& hint, std::string_view& key) {
    if (hint < d.count) {
        const MemberDesc& m = d.members[hint];
        if (!m.flat && r.key_is(m.name)) {
            key = m.name;
            return static_cast<int>(hint++);
        }
    }
    if (!r.read_key(key)) return -2;
    return find_member(d, key, hint);
}

std::string unknown_member(const RecordDesc& d, std::string_view key) {
    return msg_unknown("field", key, d.listed.names, d.listed.count);
}

std::string expecting_len(const RecordDesc& d) {
    std::string s = "struct ";
    s += d.wire_name;
    s += " with ";
    s += std::to_string(d.count);
    s += d.count == 1 ? " element" : " elements";
    return s;
}

std::string in_sequence_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// In declaration order: a missing required member fails; a flattened member is read from the
// held-back members.
bool finish_members(TreeReader& t, const RecordDesc& d, const Value& held, const Seen& seen,
                    void* out) {
    for (std::size_t i = 0; i < d.count; ++i) {
        const MemberDesc& m = d.members[i];
        if (m.flat) {
            if (!m.ops->read_members(t, held, m.at(out), true)) return false;
        } else if (m.required && !seen.has(i)) {
            return t.fail(ErrorKind::missing_field, msg_missing(m.name));
        }
    }
    return true;
}

// The object form. With a flattened member, the members a flattened record reads are held back
// as buffered content and that record is read from them at the end. Any other unknown member is
// skipped, its nesting counted like any other (or refused, by a record that refuses unknown
// members).
bool read_object(TextReader& r, const RecordDesc& d, void* out) {
    if (!r.enter()) return false;
    r.bump();
    Seen seen(d.count);
    std::size_t hint = 0;
    bool first = true, more = false;
    // Only a record with a flattened member holds members back: no other pays for the tree.
    std::optional<Value> held;
    if (d.any_flat) held.emplace(Value::object());
    for (;;) {
        // Members mostly come in declaration order, in compact text: the member after the previous
        // one is matched in place with its separator and colon, in one step. Anything else (the
        // end, whitespace, another member, an unknown or repeated one) takes the general way.
        // The member's place is found before its key is checked, so that nothing stands between
        // the key and the value.
        if (hint < d.count && !seen.has(hint) && !d.members[hint].flat) {
            const MemberDesc& m = d.members[hint];
            void* value = m.at(out);
            if (r.next_key_is(first, m.name)) {
                first = false;
                seen.mark(hint);
                if (!read_member_value(r, m, value)) return false;
                ++hint;
                continue;
            }
        }
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        const int idx = next_key(r, d, hint, key);
        if (idx == -2) return false;
        if (idx < 0) {
            if (d.deny_unknown && !d.any_flat)
                return r.fail(ErrorKind::unknown_field, unknown_member(d, key));
            if (!held) {
                if (!r.colon() || !r.skip_value()) return false;
                continue;
            }
            if (!hold_or_skip(r, key, d.held.contains(key), *held)) return false;
            continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        if (!seen.mark(i))
            return r.fail(ErrorKind::duplicate_field, msg_duplicate(d.members[i].name));
        if (!r.colon() || !read_member(r, d.members[i], out)) return false;
    }
    r.bump();
    r.leave();
    if (d.any_flat) {
        TreeReader t{true, {}};
        if (!finish_members(t, d, *held, seen, out)) return r.fail_nested(std::move(t.error));
        return true;
    }
    if (const std::size_t i = seen.first_missing(d); i < d.count)
        return r.fail(ErrorKind::missing_field, msg_missing(d.members[i].name));
    return true;
}

bool read_array(TextReader& r, const RecordDesc& d, void* out) {
    if (!r.enter()) return false;
    r.bump();
    bool first = true, ended = false;
    for (std::size_t i = 0; i < d.count; ++i) {
        if (!ended) {
            bool more = false;
            if (!r.next_element(first, more)) return false;
            if (more) {
                if (!read_member(r, d.members[i], out)) return false;
                continue;
            }
            ended = true;
        }
        if (!d.members[i].has_default) {
            r.bump();  // the closing bracket
            return r.fail(ErrorKind::invalid_length, msg_invalid_length(i, expecting_len(d)));
        }
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
}

bool read_array_tree(TreeReader& t, const RecordDesc& d, const Value::Array& arr, void* out) {
    for (std::size_t i = 0; i < d.count; ++i) {
        if (i < arr.size()) {
            t.enter_index(i);
            if (!read_member(t, d.members[i], arr[i], out)) return false;
            t.leave();
        } else if (!d.members[i].has_default) {
            return t.fail(ErrorKind::invalid_length, msg_invalid_length(i, expecting_len(d)));
        }
    }
    if (arr.size() > d.count)
        return t.fail(ErrorKind::invalid_length,
                      msg_invalid_length(arr.size(), t.content ? in_sequence_text(d.count)
                                                               : "fewer elements in array"));
    return true;
}

}  // namespace

bool hold_or_skip(TextReader& r, std::string_view key, bool hold, Value& held, bool content) {
    if (!hold) return r.colon() && r.skip_value();
    std::string name(key);
    Value v;
    if (!r.colon() || !r.read_value(v, content)) return false;
    held.push_member(std::move(name), std::move(v));
    return true;
}

std::string record_expecting(const RecordDesc& d) {
    std::string s = "struct ";
    s += d.wire_name;
    return s;
}

bool read_record(TextReader& r, const RecordDesc& d, void* out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    if (c == '{') return read_object(r, d, out);
    if (c == '[' && !d.object_only && !d.any_flat) return read_array(r, d, out);
    return r.invalid_type(record_expecting(d));
}

bool read_record(TreeReader& t, const RecordDesc& d, const Value& v, void* out) {
    if (v.is_object()) return read_record_members(t, d, v, out, false);
    // A YAML key followed by nothing: the record of no members (its defaults, or the first
    // missing required member).
    if (v.is_empty_plain()) return read_record_members(t, d, Value::object(), out, false);
    if (v.is_array() && !d.object_only && !d.any_flat)
        return read_array_tree(t, d, v.as_array(), out);
    return t.invalid_type(v, record_expecting(d));
}

bool read_record_members(TreeReader& t, const RecordDesc& d, const Value& object, void* out,
                         bool flattened) {
    Seen seen(d.count);
    std::size_t hint = 0;
    Value held;
    if (d.any_flat) held = Value::object();
    for (const auto& [key, v] : object.as_object()) {
        const int idx = find_member(d, key, hint);
        if (idx < 0) {
            if (d.any_flat) {
                if (d.held.contains(key)) held.push_member(key, v);
                continue;
            }
            if (d.deny_unknown && !flattened)
                return t.fail(ErrorKind::unknown_field, unknown_member(d, key));
            continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        if (!seen.mark(i))
            return t.fail(ErrorKind::duplicate_field, msg_duplicate(d.members[i].name));
        t.enter_key(key);
        if (!read_member(t, d.members[i], v, out)) return false;
        t.leave();
    }
    if (d.any_flat) {
        const bool was_content = t.content;
        t.content = true;
        const bool ok = finish_members(t, d, held, seen, out);
        t.content = was_content;
        return ok;
    }
    if (const std::size_t i = seen.first_missing(d); i < d.count)
        return t.fail(ErrorKind::missing_field, msg_missing(d.members[i].name));
    return true;
}

void write_record(TextWriter& w, const RecordDesc& d, const void* value) {
    if (w.name_order()) {
        OrderedMembers members;
        collect_record_members(w, d, value, members);
        w.named_object(members);
        return;
    }
    w.begin_object();
    bool first = true;
    write_record_members(w, d, value, first);
    w.end_object(first);
}

void write_record_members(TextWriter& w, const RecordDesc& d, const void* value, bool& first) {
    for (std::size_t i = 0; i < d.count; ++i) {
        const MemberDesc& m = d.members[i];
        const void* field = m.at(const_cast<void*>(value));
        if (m.flat) {
            m.ops->write_members(w, field, first);
            continue;
        }
        if (m.omit && m.ops->absent(field)) continue;
        w.plain_key(first, m.name);
        write_member_value(w, m, field);
    }
}

void collect_record_members(TextWriter& w, const RecordDesc& d, const void* value,
                            OrderedMembers& out) {
    for (std::size_t i = 0; i < d.count; ++i) {
        const MemberDesc& m = d.members[i];
        const void* field = m.at(const_cast<void*>(value));
        if (m.flat) {
            m.ops->collect_members(w, field, out);
            continue;
        }
        if (m.omit && m.ops->absent(field)) continue;
        out.add(OrderedMember{m.name, m.ops->write_text, field});
    }
}

Value record_to_value(TreeWriter& w, const RecordDesc& d, const void* value) {
    Value object = Value::object();
    object.as_object().reserve(d.count);
    add_record_members(w, d, object, value);
    return sorted_object(std::move(object.as_object()));
}

void add_record_members(TreeWriter& w, const RecordDesc& d, Value& object, const void* value) {
    for (std::size_t i = 0; i < d.count; ++i) {
        const MemberDesc& m = d.members[i];
        const void* field = m.at(const_cast<void*>(value));
        if (m.flat) {
            m.ops->add_members(w, object, field);
            continue;
        }
        if (m.omit && m.ops->absent(field)) continue;
        object.push_member(std::string(m.name), m.ops->to_value(w, field));
    }
}

}  // namespace ozmira_shared::codec::detail
