// Value: the generic JSON value tree, and the buffered content of a record read in two steps.
//
// One node type serves both. As a value tree (what the front end's command arguments arrive as,
// and what events and the payload hash are built from) every object keeps its members sorted by
// name in byte order, each name once: `set` and the tree reader maintain that. As buffered
// content (the members of an object held back until a tag names the variant, or collected
// behind a flattened member) an object keeps its members in document order, repeats included,
// so the record reader can still refuse a duplicate.
//
// Numbers keep their JSON kind: a non-negative integer is held as unsigned 64-bit, a negative
// integer as signed 64-bit, anything with a fraction or exponent (or outside both integer
// ranges) as a double.
//
// A plain scalar is a value whose kind its reader decides: an unquoted YAML scalar, kept as
// written. A text member takes its text as it stands ("4222", "true", "~"); a number, flag or
// null takes it by the YAML core schema; an empty one also stands for an empty record, list or
// map. Every other use (writers, `Value` members, error texts) sees its core-schema value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ozmira_shared::codec {

class Value {
public:
    using Array = std::vector<Value>;
    using Member = std::pair<std::string, Value>;
    using Object = std::vector<Member>;
    // An unquoted scalar as written (see above).
    struct Plain {
        std::string text;
        friend bool operator==(const Plain&, const Plain&) = default;
    };

    enum class Kind : std::uint8_t {
        null,
        boolean,
        unsigned_integer,
        signed_integer,
        floating,
        string,
        array,
        object,
        plain
    };

    // Written out rather than defaulted: clang 14 cannot see a defaulted one through the variant of
    // the incomplete type, and then refuses std::optional<Value>::emplace().
    Value() noexcept {}
    Value(std::nullptr_t) {}                                  // NOLINT
    Value(bool b) : data_(b) {}                               // NOLINT
    Value(int v) { set_integer(v); }                          // NOLINT
    Value(long v) { set_integer(v); }                         // NOLINT
    Value(long long v) { set_integer(v); }                    // NOLINT
    Value(unsigned v) : data_(std::uint64_t{v}) {}            // NOLINT
    Value(unsigned long v) : data_(std::uint64_t{v}) {}       // NOLINT
    Value(unsigned long long v) : data_(std::uint64_t{v}) {}  // NOLINT
    Value(double v) : data_(v) {}                             // NOLINT
    Value(std::string s) : data_(std::move(s)) {}             // NOLINT
    Value(std::string_view s) : data_(std::string(s)) {}      // NOLINT
    Value(const char* s) : data_(std::string(s)) {}           // NOLINT
    Value(Array a) : data_(std::move(a)) {}                   // NOLINT

    static Value array() { return Value(Array{}); }
    static Value object() {
        Value v;
        v.data_ = Object{};
        return v;
    }
    static Value plain(std::string text) {
        Value v;
        v.data_ = Plain{std::move(text)};
        return v;
    }

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_bool() const noexcept { return kind() == Kind::boolean; }
    bool is_number() const noexcept {
        auto k = kind();
        return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
    }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }
    bool is_plain() const noexcept { return kind() == Kind::plain; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
    double as_double() const { return std::get<double>(data_); }
    // Any number as a double (integers converted to the nearest double).
    double to_double() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }
    const std::string& as_plain() const { return std::get<Plain>(data_).text; }
    // A plain scalar's core-schema value: null ("", "~", "null", "Null", "NULL"), a boolean
    // ("true", "True", "TRUE" and the same of false), an integer (decimal, "0x" hex, "0o" octal),
    // a float (".inf", ".nan" included), else text. Any other value is returned as it is.
    Value typed() const;
    // Null, or a plain scalar that spells null: what an optional member reads as absent.
    bool reads_as_null() const noexcept {
        if (is_null()) return true;
        if (!is_plain()) return false;
        const std::string& t = as_plain();
        return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
    }
    // An empty plain scalar (a YAML key followed by nothing): an empty record, list or map.
    bool is_empty_plain() const noexcept { return is_plain() && as_plain().empty(); }

    // Value-tree object access (members sorted by name). `set` replaces an existing member.
    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);
    Value& set(std::string name, Value value);
    // Buffered-content object access: appends in document order, keeping repeats.
    void push_member(std::string name, Value value) {
        as_object().emplace_back(std::move(name), std::move(value));
    }
    void push_back(Value value) { as_array().push_back(std::move(value)); }

    friend bool operator==(const Value&, const Value&) = default;

private:
    template <class I>
    void set_integer(I v) {
        if (v < 0)
            data_ = static_cast<std::int64_t>(v);
        else
            data_ = static_cast<std::uint64_t>(v);
    }

    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object, Plain>
        data_{nullptr};
};

}  // namespace ozmira_shared::codec
