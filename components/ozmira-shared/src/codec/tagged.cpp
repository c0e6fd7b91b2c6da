// Unit enumerations and tagged unions, read and written through their tables
// (detail/runtime.hpp).
#include "ozmira_shared/codec/builtin.hpp"
#include "ozmira_shared/codec/detail/runtime.hpp"

namespace ozmira_shared::codec::detail {

namespace {

// A linear scan that returns the position of the first exact match, or -1 when no name matches.
// Callers must test for a negative result before casting to std::size_t to index a table. With
// names {"A","B"}, key "B" gives 1 and key "b" gives -1.
int match_name(const std::string_view* names, std::size_t count, std::string_view key) {
    for (std::size_t i = 0; i < count; ++i)
        if (names[i].size() == key.size() && names[i] == key) return static_cast<int>(i);
    return -1;
}

// A unit variant's name from text: a string, or an object whose one member is the name with
// null. `unit_expected` names what a non-null member value should have been.
bool read_variant_name(TextReader& r, const std::string_view* names, std::size_t count, int& index,
                       std::string_view unit_expected) {
    // Every peek in this function comes after an at_end test, so input that stops early is
    // reported as an end-of-input error and no character is read past the end.
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    std::string_view key;
    if (c == '"') {
        if (!r.read_key(key)) return false;
        index = match_name(names, count, key);
        if (index < 0)
            return r.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names, count));
        return true;
    }
    if (c != '{') return r.fail_peek(Syntax::expected_value);
    // enter must be matched by the leave just before the successful return. The failure returns in
    // between skip it, because a false result ends the read.
    if (!r.enter()) return false;
    r.bump();
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '"') return r.invalid_type("variant identifier");
    if (!r.read_key(key)) return false;
    // The name is checked before the colon and the value, so {"Nope":5} reports an unknown variant
    // and not a wrong value type.
    index = match_name(names, count, key);
    if (index < 0)
        return r.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names, count));
    if (!r.colon()) return false;
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    // Only null can start with n, so one character settles the choice. The remaining three letters
    // are then matched as a literal, and any other first character is a type error naming
    // unit_expected.
    if (r.peek() == 'n') {
        if (!r.read_literal("ull", 3)) return false;
    } else {
        return r.invalid_type(unit_expected);
    }
    r.skip_ws();
    if (r.at_end()) return r.fail_here(Syntax::eof_object);
    // Exactly one member is allowed. In {"A":null,"B":null} the comma stops the read here.
    if (r.peek() != '}') return r.fail_here(Syntax::expected_value);
    r.bump();
    r.leave();
    return true;
}

// The counterpart of the text reader for a value that is already parsed. inner stays null for the
// string form, so the check of the member's value below applies only to the object form.
bool read_variant_name(TreeReader& t, const Value& v, const std::string_view* names,
                       std::size_t count, int& index, std::string_view unit_expected) {
    const Value* inner = nullptr;
    std::string_view key;
    if (v.is_string()) {
        key = v.as_string();
    } else if (v.is_object()) {
        const auto& obj = v.as_object();
        // The size test has to come before front(), since it turns away the empty object as well
        // as one with several members.
        if (obj.size() != 1)
            return t.fail(ErrorKind::invalid_value,
                          msg_invalid_value("map", "map with a single key"));
        key = obj.front().first;
        inner = &obj.front().second;
    } else {
        return t.invalid_type(v, "string or map");
    }
    index = match_name(names, count, key);
    if (index < 0)
        return t.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names, count));
    if (inner && !inner->is_null()) {
        // Buffered content also takes an empty object for a unit.
        const bool empty_object = t.content && inner->is_object() && inner->as_object().empty();
        // For {"A":{}} the result depends on t.content: accepted when it is set, a type error when
        // it is not. {"A":1} is refused either way.
        if (!empty_object) return t.invalid_type(*inner, unit_expected);
    }
    return true;
}

std::string enum_expecting(const EnumDesc& d) {
    return "enum " + std::string(d.name);
}

// The index of a value among the declared ones, or count.
std::size_t enum_index(const EnumDesc& d, std::uint64_t bits) {
    // Values are compared as 64-bit patterns. If two declared entries share a value, the first one
    // wins, so its name is the one written.
    for (std::size_t i = 0; i < d.count; ++i)
        if (d.values[i] == bits) return i;
    return d.count;
}

// An enumeration value outside its declaration has no name to write: writing it is an error,
// never an empty or made-up name.
Error undeclared_enum_value(const EnumDesc& d, std::uint64_t bits) {
    // The bits carry no sign of their own, so is_signed decides how they print. All 64 bits set
    // prints as -1 for a signed enumeration and as 18446744073709551615 for an unsigned one.
    const std::string number =
        d.is_signed ? std::to_string(static_cast<std::int64_t>(bits)) : std::to_string(bits);
    return Error{ErrorKind::invalid_value,
                 msg_invalid_value("integer `" + number + "`", enum_expecting(d)), 0, 0};
}

Error valueless_union(const TaggedDesc& d) {
    return Error{ErrorKind::invalid_value,
                 msg_invalid_value("a union without a value", tagged_expecting(d)), 0, 0};
}

// The tag of the [tag, payload] form: a variant's name as a JSON string, nothing else.
bool read_tag_string(TextReader& r, const TaggedDesc& d, int& tag) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '"') return r.invalid_type("variant identifier");
    std::string_view key;
    if (!r.read_key(key)) return false;
    tag = match_name(d.variants, d.count, key);
    if (tag < 0)
        return r.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, d.variants, d.count));
    return true;
}

// Stricter than read_variant_name: the object spelling {"A":null} is a type error when it stands
// as the first element of a pair.
bool read_tag_string(TreeReader& t, const TaggedDesc& d, const Value& v, int& tag) {
    if (!v.is_string()) return t.invalid_type(v, "variant identifier");
    tag = match_name(d.variants, d.count, v.as_string());
    if (tag < 0)
        return t.fail(ErrorKind::unknown_variant,
                      msg_unknown("variant", v.as_string(), d.variants, d.count));
    return true;
}

// Declared ahead because read_adjacent_object needs it to hold a payload that arrives before its
// tag.
bool hold_members(TextReader& r, const TaggedDesc& d, bool with_tag, Value& held, bool content);

// How a value held before its variant is known is held and read: as buffered content, unless the
// reader answers as the tree does and the tree would read it as a tree. The tree reads an
// adjacently tagged union's members in name order, so it holds the payload (as content) only when
// its name comes before the tag's; it reads an internally tagged variant's members from the tree.
bool held_as_content(const TextReader& r, const TaggedDesc& d) {
    if (!r.answers_as_tree()) return true;
    // With tag "type" and content "data", "data" sorts first, so the payload is held as content.
    // With tag "kind" and content "value" the result is false, and the payload is held and read as
    // a plain tree.
    return !d.internal && d.content < d.tag;
}

// ---- adjacently tagged

bool read_adjacent_object(TextReader& r, const TaggedDesc& d, void* out) {
    if (!r.enter()) return false;
    r.bump();
    // Three variables track progress: tag is -1 until the variant is named, holding is true while
    // a payload waits for its tag, and payload is true once the payload has been read into out.
    // holding and payload are never both true.
    int tag = -1;
    bool payload = false;
    Value held;
    bool holding = false;
    const bool content = held_as_content(r, d);
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        // The two expected names are tried first, and other keys go through read_key. The
        // comparisons below work on key, so a name that only read_key recognises is still handled
        // as the tag or the content.
        if (r.key_is(d.tag)) {
            key = d.tag;
        } else if (r.key_is(d.content)) {
            key = d.content;
        } else if (!r.read_key(key)) {
            return false;
        }
        if (key == d.tag) {
            if (tag >= 0) return r.fail(ErrorKind::duplicate_field, msg_duplicate(d.tag));
            if (!r.colon() || !read_variant_name(r, d.variants, d.count, tag, "unit variant"))
                return false;
            // A waiting payload is read as soon as the tag is known, not after the loop, so its
            // errors come before those of later members. A later failure can therefore leave out
            // already written.
            if (holding) {
                TreeReader t{content, {}};
                // The nested reader collects its own error, which has to be handed over to r or
                // the caller would see a failure without a cause.
                if (!d.alts[static_cast<std::size_t>(tag)].read_tree(t, held, out))
                    return r.fail_nested(std::move(t.error));
                payload = true;
                holding = false;
            }
        } else if (key == d.content) {
            // Both flags are needed: holding catches a second payload before the tag, and payload
            // catches one after it.
            if (payload || holding)
                return r.fail(ErrorKind::duplicate_field, msg_duplicate(d.content));
            if (!r.colon()) return false;
            // With the tag already known, the payload goes straight from text into out, with no
            // intermediate Value.
            if (tag >= 0) {
                if (!d.alts[static_cast<std::size_t>(tag)].read_text(r, out)) return false;
                payload = true;
            } else {
                // Payload before its tag: held as buffered content until the tag names its record
                // (of an object, only the members some alternative reads).
                r.skip_ws();
                // At the end of input object is false, which leaves read_value to report the
                // error.
                const bool object = d.filter_held && !r.at_end() && r.peek() == '{';
                if (!(object ? hold_members(r, d, false, held, content)
                             : r.read_value(held, content)))
                    return false;
                holding = true;
            }
        } else {
            if (!r.colon() || !r.skip_value()) return false;
        }
    }
    r.bump();
    r.leave();
    // The tag is checked first, so {} reports the tag as missing, and so does an object that holds
    // only a payload. Past this line nothing is still held, so a false payload means the content
    // member never appeared.
    if (tag < 0) return r.fail(ErrorKind::missing_field, msg_missing(d.tag));
    if (!payload) return r.fail(ErrorKind::missing_field, msg_missing(d.content));
    return true;
}

bool read_adjacent_pair(TextReader& r, const TaggedDesc& d, void* out) {
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    if (!r.next_element(first, more)) return false;
    // An empty array gives a length error of 0, and one holding only a tag gives a length error of
    // 1 further down. The closing bracket is consumed before either error is raised.
    if (!more) {
        r.bump();
        return r.fail(ErrorKind::invalid_length, msg_invalid_length(0, tagged_expecting(d)));
    }
    int tag = -1;
    if (!read_tag_string(r, d, tag)) return false;
    if (!r.next_element(first, more)) return false;
    if (!more) {
        r.bump();
        return r.fail(ErrorKind::invalid_length, msg_invalid_length(1, tagged_expecting(d)));
    }
    // The tag comes first in this form, so the payload never has to be held.
    if (!d.alts[static_cast<std::size_t>(tag)].read_text(r, out)) return false;
    if (!r.end_array()) return false;
    r.leave();
    return true;
}

bool read_adjacent_tree(TreeReader& t, const TaggedDesc& d, const Value& v, void* out) {
    if (v.is_object()) {
        int tag = -1;
        bool payload = false;
        // Points into v instead of copying the payload, which works because v is not changed while
        // the loop runs.
        const Value* held = nullptr;
        for (const auto& [key, e] : v.as_object()) {
            if (key == d.tag) {
                if (tag >= 0) return t.fail(ErrorKind::duplicate_field, msg_duplicate(d.tag));
                if (!read_variant_name(t, e, d.variants, d.count, tag, "unit variant"))
                    return false;
                if (held) {
                    // A payload that came before its tag is read as buffered content, whatever
                    // mode the reader was in. The old mode is restored before the result is
                    // tested, so a failure does not leave the caller's reader switched over. A
                    // payload that follows its tag is read in the current mode.
                    const bool was = t.content;
                    t.content = true;
                    const bool ok = d.alts[static_cast<std::size_t>(tag)].read_tree(t, *held, out);
                    t.content = was;
                    if (!ok) return false;
                    payload = true;
                    held = nullptr;
                }
            } else if (key == d.content) {
                if (payload || held)
                    return t.fail(ErrorKind::duplicate_field, msg_duplicate(d.content));
                if (tag >= 0) {
                    if (!d.alts[static_cast<std::size_t>(tag)].read_tree(t, e, out)) return false;
                    payload = true;
                } else {
                    held = &e;
                }
            }
        }
        if (tag < 0) return t.fail(ErrorKind::missing_field, msg_missing(d.tag));
        if (!payload) return t.fail(ErrorKind::missing_field, msg_missing(d.content));
        return true;
    }
    if (v.is_array()) {
        const auto& arr = v.as_array();
        // Guarantees that arr[0] and arr[1] exist.
        if (arr.size() < 2)
            return t.fail(ErrorKind::invalid_length,
                          msg_invalid_length(arr.size(), tagged_expecting(d)));
        int tag = -1;
        if (!read_tag_string(t, d, arr[0], tag)) return false;
        if (!d.alts[static_cast<std::size_t>(tag)].read_tree(t, arr[1], out)) return false;
        // Surplus elements are checked only after the tag and payload have been read, so an error
        // in either of those is reported first. An array of 3 fails here with out already filled.
        if (arr.size() > 2)
            return t.fail(ErrorKind::invalid_length,
                          msg_invalid_length(arr.size(), t.content ? "2 elements in sequence"
                                                                   : "fewer elements in array"));
        return true;
    }
    return t.invalid_type(v, tagged_expecting(d));
}

// ---- internally tagged

// The tag among the variant's own members: a name, or a non-negative integer giving the
// variant's position.
bool read_internal_tag(TreeReader& t, const TaggedDesc& d, const Value& v, int& tag) {
    if (v.is_string()) {
        tag = match_name(d.variants, d.count, v.as_string());
        if (tag < 0)
            return t.fail(ErrorKind::unknown_variant,
                          msg_unknown("variant", v.as_string(), d.variants, d.count));
        return true;
    }
    if (v.kind() == Value::Kind::unsigned_integer) {
        // The range is checked on the unsigned value before it is narrowed to int, so a huge
        // number cannot wrap into a valid position. With three variants, 0 to 2 are accepted and 3
        // is an invalid value.
        if (v.as_unsigned() >= d.count)
            return t.fail(ErrorKind::invalid_value,
                          msg_invalid_value("integer `" + std::to_string(v.as_unsigned()) + "`",
                                            "variant index 0 <= i < " + std::to_string(d.count)));
        tag = static_cast<int>(v.as_unsigned());
        return true;
    }
    return t.invalid_type(v, "variant identifier");
}

bool read_internal_tree(TreeReader& t, const TaggedDesc& d, const Value& v, void* out) {
    int tag = -1;
    if (v.is_object()) {
        // The remaining members are copied in their original order without the tag, so the
        // variant's own reader never meets the tag as one of its members. The tag may stand
        // anywhere in the object.
        Value rest = Value::object();
        for (const auto& m : v.as_object()) {
            if (m.first == d.tag) {
                if (tag >= 0) return t.fail(ErrorKind::duplicate_field, msg_duplicate(d.tag));
                if (!read_internal_tag(t, d, m.second, tag)) return false;
            } else {
                rest.push_member(m.first, m.second);
            }
        }
        if (tag < 0) return t.fail(ErrorKind::missing_field, msg_missing(d.tag));
        return d.alts[static_cast<std::size_t>(tag)].read_members(t, rest, out);
    }
    if (v.is_array()) {
        const auto& arr = v.as_array();
        // An empty array counts as a missing tag, not as a wrong length. The check also makes
        // begin() + 1 below valid.
        if (arr.empty()) return t.fail(ErrorKind::missing_field, msg_missing(d.tag));
        if (!read_internal_tag(t, d, arr[0], tag)) return false;
        // The variant reads the tail as an array of its own: ["A",1,2] passes on [1,2], and ["A"]
        // passes on an empty array.
        const Value rest(Value::Array(arr.begin() + 1, arr.end()));
        return d.alts[static_cast<std::size_t>(tag)].read_tree(t, rest, out);
    }
    return t.invalid_type(v, tagged_expecting(d));
}

// An object from text as buffered content, holding back only the members some alternative reads
// (and the tag, for the internally tagged form, where it may come last); every other member is
// skipped, its nesting counted like any other.
bool hold_members(TextReader& r, const TaggedDesc& d, bool with_tag, Value& held, bool content) {
    if (!r.enter()) return false;
    r.bump();
    // Replaces whatever held contained, so the result has only members from this object.
    held = Value::object();
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!r.read_key(key)) return false;
        // with_tag is true only for the internally tagged form, where the tag sits among the
        // members being held. An adjacently tagged payload passes false, so a member there that
        // shares the tag's name is kept only if d.held lists it.
        if (!hold_or_skip(r, key, (with_tag && key == d.tag) || d.held.contains(key), held,
                          content))
            return false;
    }
    r.bump();
    r.leave();
    return true;
}

// Since the tag may come last, the value is always buffered first and then read by
// read_internal_tree, which keeps the rules for tags and duplicates in one place.
bool read_internal_text(TextReader& r, const TaggedDesc& d, void* out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    // Scalars are refused before anything is buffered.
    if (c != '{' && c != '[') return r.invalid_type(tagged_expecting(d));
    Value held;
    const bool content = held_as_content(r, d);
    // Only objects can be filtered by name. An array is held whole, because its elements are told
    // apart by position alone.
    if (!(c == '{' && d.filter_held ? hold_members(r, d, true, held, content)
                                    : r.read_value(held, content)))
        return false;
    TreeReader t{content, {}};
    if (!read_internal_tree(t, d, held, out)) return r.fail_nested(std::move(t.error));
    return true;
}

}  // namespace

// ---- enumerations

bool read_enum(TextReader& r, const EnumDesc& d, std::size_t& index) {
    // A local int takes the result because -1 means no match. index is assigned only on success
    // and keeps its old value otherwise.
    int i = -1;
    if (!read_variant_name(r, d.names, d.count, i, "unit")) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

bool read_enum(TreeReader& t, const EnumDesc& d, const Value& v, std::size_t& index) {
    // A plain value is replaced by its typed() form and read again. This relies on typed()
    // returning a value that is no longer plain, or the call would not end.
    if (v.is_plain()) return read_enum(t, d, v.typed(), index);
    int i = -1;
    if (!read_variant_name(t, v, d.names, d.count, i, "unit")) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

void write_enum(TextWriter& w, const EnumDesc& d, std::uint64_t bits) {
    const std::size_t i = enum_index(d, bits);
    if (i == d.count) {
        // The failure is recorded on the writer, and null then fills the place where a value is
        // due. Callers must look at the writer's error, since the null alone does not show that
        // anything went wrong.
        w.fail(undeclared_enum_value(d, bits));
        w.null();
        return;
    }
    w.string(d.names[i]);
}

Value enum_to_value(TreeWriter& w, const EnumDesc& d, std::uint64_t bits) {
    const std::size_t i = enum_index(d, bits);
    if (i == d.count) {
        w.fail(undeclared_enum_value(d, bits));
        return Value();
    }
    return Value(d.names[i]);
}

// ---- tagged unions

std::string tagged_expecting(const TaggedDesc& d) {
    return (d.internal ? "internally tagged enum " : "adjacently tagged enum ") +
           std::string(d.name);
}

bool read_tagged(TextReader& r, const TaggedDesc& d, void* out) {
    // The internal form branches off first because it does its own whitespace, end and type
    // checks. The adjacent form can be read directly from text, with the first character choosing
    // between object and pair.
    if (d.internal) return read_internal_text(r, d, out);
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    if (c == '{') return read_adjacent_object(r, d, out);
    if (c == '[') return read_adjacent_pair(r, d, out);
    return r.invalid_type(tagged_expecting(d));
}

bool read_tagged(TreeReader& t, const TaggedDesc& d, const Value& v, void* out) {
    if (v.is_plain()) return read_tagged(t, d, v.typed(), out);
    return d.internal ? read_internal_tree(t, d, v, out) : read_adjacent_tree(t, d, v, out);
}

void write_tagged(TextWriter& w, const TaggedDesc& d, const void* value) {
    const std::size_t i = d.index(value);
    if (i >= d.count) {
        w.fail(valueless_union(d));
        w.null();
        return;
    }
    // When members must come out in name order, tag and payload are gathered first and written
    // together. Otherwise the tag is written first and the payload follows directly.
    if (w.name_order()) {
        OrderedMembers members;
        collect_tagged_members(w, d, value, members);
        w.named_object(members);
        return;
    }
    w.begin_object();
    // The same flag passes through key, write_payload and end_object, so the payload's members
    // continue the object that the tag began.
    bool first = true;
    w.key(first, d.tag);
    w.string(d.variants[i]);
    d.alts[i].write_payload(w, value, first);
    w.end_object(first);
}

namespace {
// The pointer must refer to a std::string_view, as the entries of d.variants do. The untyped
// signature lets the tag stand in the same OrderedMember list as the payload's members.
void write_variant_name(TextWriter& w, const void* name) {
    w.string(*static_cast<const std::string_view*>(name));
}
}  // namespace

void collect_tagged_members(TextWriter& w, const TaggedDesc& d, const void* value,
                            OrderedMembers& out) {
    const std::size_t i = d.index(value);
    if (i >= d.count) {
        w.fail(valueless_union(d));
        return;
    }
    // Stores the address of the entry in the descriptor's table, not of a local, so it stays
    // usable when the members are written after this function returns.
    out.add(OrderedMember{d.tag, &write_variant_name, &d.variants[i]});
    d.alts[i].collect_payload(w, value, out);
}

// Writes no braces: the caller opens and closes the object and owns first, so these members can
// follow others already written there.
void write_tagged_members(TextWriter& w, const TaggedDesc& d, const void* value, bool& first) {
    const std::size_t i = d.index(value);
    if (i >= d.count) {
        // The enclosing object stays well formed; the failure is the writer's answer.
        w.fail(valueless_union(d));
        return;
    }
    w.key(first, d.tag);
    w.string(d.variants[i]);
    d.alts[i].write_payload(w, value, first);
}

// Appends to an object the caller owns and does not sort it. On failure the object is left as it
// was.
void add_tagged_members(TreeWriter& w, const TaggedDesc& d, Value& object, const void* value) {
    const std::size_t i = d.index(value);
    if (i >= d.count) {
        w.fail(valueless_union(d));
        return;
    }
    object.push_member(std::string(d.tag), Value(d.variants[i]));
    d.alts[i].add_payload(w, object, value);
}

Value tagged_to_value(TreeWriter& w, const TaggedDesc& d, const void* value) {
    const std::size_t i = d.index(value);
    if (i >= d.count) {
        w.fail(valueless_union(d));
        return Value();
    }
    Value::Object members;
    members.emplace_back(std::string(d.tag), Value(d.variants[i]));
    Value object = Value::object();
    object.as_object() = std::move(members);
    d.alts[i].add_payload(w, object, value);
    // Sorting comes last so that the payload's members are ordered together with the tag. A tag
    // "type" with a payload member "data" ends up with "data" first.
    return sorted_object(std::move(object.as_object()));
}

}  // namespace ozmira_shared::codec::detail
