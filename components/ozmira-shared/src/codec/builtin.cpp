// The compiled bodies of the entry points and of the codecs records are made of (builtin.hpp).
#include "ozmira_shared/codec/builtin.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::codec {

namespace detail {

// ---- entry points

bool run_read_text(std::string_view text, void* out, bool (*read)(TextReader&, void*),
                   Error& error) {
    // The value counts only if the reader also accepts the end of the text; `error` is written on
    // failure alone, while `out` may by then be partly filled.
    TextReader r(text);
    if (read(r, out) && r.finish()) return true;
    error = r.take_error();
    return false;
}

bool run_read_tree(TreeReader& t, const Value& value, void* out,
                   bool (*read)(TreeReader&, const Value&, void*)) {
    return read(t, value, out);
}

// Answers only yes or no: the reader's error is dropped with it, so a caller that needs the
// message has to take another entry point, such as run_read_text_through_tree.
bool run_read_text_as_tree(std::string_view text, void* out, bool (*read)(TextReader&, void*)) {
    TextReader r(text);
    r.answer_as_tree();
    return read(r, out) && r.finish();
}

// Parses the whole text into a tree before the type sees any of it, so a syntax error anywhere
// wins over a type error earlier in the text. The error comes from whichever of the two steps
// failed.
bool run_read_text_through_tree(std::string_view text, void* out,
                                bool (*read)(TreeReader&, const Value&, void*), Error& error) {
    auto tree = parse_value(text);
    if (!tree) {
        error = std::move(tree).error();
        return false;
    }
    TreeReader t{false, {}};
    if (read(t, *tree, out)) return true;
    error = std::move(t.error);
    return false;
}

namespace {
// Appends to `out`, which may already hold text: `before` marks where this value starts, both for
// measuring its length and for taking it back on failure. `stamp` is looked at only when `named`
// is true.
bool run_writer(std::string& out, bool pretty, const TextStamp* stamp, bool named,
                const void* value, void (*write)(TextWriter&, const void*),
                std::atomic<std::size_t>& size_hint, Error& error) {
    const std::size_t before = out.size();
    // Room for the type's last text and a little more: a record is mostly written at one length,
    // and one growth of the string is cheaper than a second.
    const std::size_t last = size_hint.load(std::memory_order_relaxed);
    // After a text of 800 bytes this asks for 900; a hint of 0 asks for nothing. The hint steers
    // only the room asked for, so relaxed loads and stores from several threads can't change what
    // is written.
    TextWriter w(out, pretty, last + last / 8);
    if (named) w.use_name_order(stamp);
    write(w, value);
    w.finish();
    if (!w.failed()) {
        size_hint.store(out.size() - before, std::memory_order_relaxed);
        return true;
    }
    // Cuts off the half-written value, so a failed write leaves the caller's text as it was; the
    // size hint keeps its earlier value too.
    out.resize(before);
    error = w.take_error();
    return false;
}
}  // namespace

bool run_write_text(std::string& out, bool pretty, const void* value,
                    void (*write)(TextWriter&, const void*), std::atomic<std::size_t>& size_hint,
                    Error& error) {
    return run_writer(out, pretty, nullptr, false, value, write, size_hint, error);
}

bool run_write_named_text(std::string& out, const TextStamp* stamp, const void* value,
                          void (*write)(TextWriter&, const void*),
                          std::atomic<std::size_t>& size_hint, Error& error) {
    return run_writer(out, false, stamp, true, value, write, size_hint, error);
}

// ---- integers

namespace {
bool integer_out_of_range(TextReader& r, const Number& n, std::string_view name) {
    return r.fail(ErrorKind::invalid_value, msg_invalid_value(found_number(n), name));
}
bool integer_out_of_range(TreeReader& t, const Value& v, std::string_view name) {
    return t.fail(ErrorKind::invalid_value, msg_invalid_value(found_value(v), name));
}

// Reads a JSON integer; a number with a fraction or an exponent is a type error.
bool read_integer(TextReader& r, Number& n, std::string_view name) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    // Checked before read_number so that a string, a list or a literal is reported as the wrong
    // type under the caller's name for the integer, and not as a malformed number.
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(name);
    if (!r.read_number(n)) return false;
    if (n.kind == Number::f64)
        return r.fail(ErrorKind::invalid_type, msg_invalid_type(found_number(n), name));
    return true;
}
}  // namespace

// Shared by the narrower signed types, which pass their limits: with -128 and 127, the text 200
// arrives as u64 and fails against max, and -129 arrives as i64 and fails against min. `max` must
// not be negative, since it is cast to unsigned for the comparison.
bool read_signed(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name) {
    Number n;
    if (!read_integer(r, n, name)) return false;
    if (n.kind == Number::u64) {
        if (n.u > static_cast<std::uint64_t>(max)) return integer_out_of_range(r, n, name);
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    // Only the lower limit is tested, because this branch counts on the i64 kind holding negative
    // numbers only; read_unsigned counts on the same.
    if (n.i < min) return integer_out_of_range(r, n, name);
    out = n.i;
    return true;
}

bool read_unsigned(TextReader& r, std::uint64_t& out, std::uint64_t max, std::string_view name) {
    Number n;
    if (!read_integer(r, n, name)) return false;
    // A negative number is an integer of the wrong range, not of the wrong type, so -1 gives
    // invalid_value here, as it does in the tree overload.
    if (n.kind != Number::u64 || n.u > max) return integer_out_of_range(r, n, name);
    out = n.u;
    return true;
}

bool read_signed(TreeReader& t, const Value& v, std::int64_t& out, std::int64_t min,
                 std::int64_t max, std::string_view name) {
    // A plain scalar has no type yet; typed() gives it one, and the same function then judges the
    // result by kind.
    if (v.is_plain()) return read_signed(t, v.typed(), out, min, max, name);
    if (v.kind() == Value::Kind::unsigned_integer) {
        if (v.as_unsigned() > static_cast<std::uint64_t>(max))
            return integer_out_of_range(t, v, name);
        out = static_cast<std::int64_t>(v.as_unsigned());
        return true;
    }
    if (v.kind() != Value::Kind::signed_integer) return t.invalid_type(v, name);
    if (v.as_signed() < min) return integer_out_of_range(t, v, name);
    out = v.as_signed();
    return true;
}

bool read_unsigned(TreeReader& t, const Value& v, std::uint64_t& out, std::uint64_t max,
                   std::string_view name) {
    if (v.is_plain()) return read_unsigned(t, v.typed(), out, max, name);
    // Must come before the next test, which would call a negative number a type error.
    if (v.kind() == Value::Kind::signed_integer) return integer_out_of_range(t, v, name);
    if (v.kind() != Value::Kind::unsigned_integer) return t.invalid_type(v, name);
    if (v.as_unsigned() > max) return integer_out_of_range(t, v, name);
    out = v.as_unsigned();
    return true;
}

// ---- lists and maps

// ---- tuples

bool tuple_open(TextReader& r, std::string_view expecting) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '[') return r.invalid_type(expecting);
    if (!r.enter()) return false;
    r.bump();
    return true;
}

// Called before each element the tuple expects, so finding the end of the array here is an error.
// `index` is then the number of elements already read: for a tuple of three and the text [1,2],
// the third call has index 2 and reports length 2.
bool tuple_element(TextReader& r, bool& first, std::size_t index, std::string_view expecting) {
    bool more = false;
    if (!r.next_element(first, more)) return false;
    if (more) return true;
    r.bump();  // the closing bracket
    return r.fail(ErrorKind::invalid_length, msg_invalid_length(index, expecting));
}

// True only for an array of exactly `size` elements; otherwise the error has been reported. For
// size 2, one element fails with length 1 and the caller's wording, three fail with length 3 and
// the fixed wording.
bool tuple_short(TreeReader& t, const Value& v, std::size_t size, std::string_view expecting) {
    if (!v.is_array()) return t.invalid_type(v, expecting);
    const std::size_t n = v.as_array().size();
    if (n < size) return t.fail(ErrorKind::invalid_length, msg_invalid_length(n, expecting));
    if (n > size)
        return t.fail(ErrorKind::invalid_length, msg_invalid_length(n, "fewer elements in array"));
    return true;
}

// Drives any list type through one compiled loop: `list` is passed on untouched, and `element`
// reads one item and stores it. Elements stored before a failure stay in the list.
bool read_list(TextReader& r, void* list, bool (*element)(TextReader&, void*)) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    for (;;) {
        // Also deals with what stands between elements; when it reports no more, the reader is
        // still at the closing bracket, which the bump after the loop takes.
        if (!r.next_element(first, more)) return false;
        if (!more) break;
        if (!element(r, list)) return false;
    }
    r.bump();
    r.leave();
    return true;
}

bool read_list(TreeReader& t, const Value& v, void* list, void (*reserve)(void*, std::size_t),
               bool (*element)(TreeReader&, const Value&, void*)) {
    // An empty plain scalar reads as an empty list. reserve is still called, with 0, so the
    // callback runs once for every accepted value.
    if (v.is_empty_plain()) {
        reserve(list, 0);
        return true;
    }
    if (!v.is_array()) return t.invalid_type(v, "a sequence");
    const auto& arr = v.as_array();
    reserve(list, arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
        // The index is entered so that an error inside the element can be placed. It is left only
        // after success; a failure returns with it still entered.
        t.enter_index(i);
        if (!element(t, arr[i], list)) return false;
        t.leave();
    }
    return true;
}

// The key is read here and given away to `entry`, which reads the value after the colon. Repeated
// keys are passed on in text order, so what a duplicate means is up to `entry`.
bool read_map(TextReader& r, void* map, bool (*entry)(TextReader&, void*, std::string&&)) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string key;
        if (!r.read_string(key) || !r.colon()) return false;
        if (!entry(r, map, std::move(key))) return false;
    }
    r.bump();
    r.leave();
    return true;
}

// Unlike the text overload, keys come by const reference, since the tree keeps them. An empty
// plain scalar adds no entries and succeeds.
bool read_map(TreeReader& t, const Value& v, void* map,
              bool (*entry)(TreeReader&, const Value&, void*, const std::string&)) {
    if (v.is_empty_plain()) return true;
    if (!v.is_object()) return t.invalid_type(v, "a map");
    for (const auto& [k, e] : v.as_object()) {
        t.enter_key(k);
        if (!entry(t, e, map, k)) return false;
        t.leave();
    }
    return true;
}

namespace {

// A few members sorted in place, each inserted after the equal names before it.
void sort_few_members(Value::Object& members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        const auto at = std::upper_bound(
            members.begin(), members.begin() + static_cast<std::ptrdiff_t>(i), members[i].first,
            [](const std::string& name, const Value::Member& m) { return name < m.first; });
        // Moves member i to `at` and shifts those between one place right; when `at` is already i,
        // nothing moves.
        std::rotate(at, members.begin() + static_cast<std::ptrdiff_t>(i),
                    members.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    // Of a run of equal names, the last one given stays.
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        // The test avoids moving a member onto itself while nothing has been dropped yet.
        if (out != i) members[out] = std::move(members[i]);
        ++out;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

// Many members: positions are sorted, not members, so a member (a text and a value tree) moves
// once, into its place, instead of at every step of the sort.
void sort_many_members(Value::Object& members) {
    std::vector<std::uint32_t> order(members.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    // std::sort doesn't keep equal elements in order, so the position breaks ties; without it,
    // which of two equal names comes last would be left to chance.
    std::sort(order.begin(), order.end(), [&members](std::uint32_t a, std::uint32_t b) {
        const int c = members[a].first.compare(members[b].first);
        return c < 0 || (c == 0 && a < b);
    });
    Value::Object sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Of a run of equal names, the last one given stays.
        if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first)
            continue;
        sorted.push_back(std::move(members[order[i]]));
    }
    members = std::move(sorted);
}

}  // namespace

// Builds an object whose names are in strictly ascending byte order, each once. Input already in
// that shape costs one pass of comparisons and is moved in as it is.
Value sorted_object(Value::Object members) {
    bool sorted_unique = true;
    // Strictly less, so equal neighbours also count as unsorted and reach the step that drops
    // duplicates. Zero or one member skips the loop and needs no sorting.
    for (std::size_t i = 1; i < members.size() && sorted_unique; ++i)
        sorted_unique = members[i - 1].first < members[i].first;
    if (!sorted_unique) {
        if (members.size() <= 8)
            sort_few_members(members);
        else
            sort_many_members(members);
    }
    Value v = Value::object();
    v.as_object() = std::move(members);
    return v;
}

bool is_finite(double d) {
    return std::isfinite(d);
}

}  // namespace detail

// ---- scalars

bool Codec<bool>::read(detail::TextReader& r, bool& out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    if (c == 't') {
        out = true;
        // The first letter has only been peeked at, and the literal passed on is the rest of the
        // word. `out` is set before the rest is checked, so it means nothing when this returns
        // false.
        return r.read_literal("rue", 3);
    }
    if (c == 'f') {
        out = false;
        return r.read_literal("alse", 4);
    }
    return r.invalid_type(expecting());
}

bool Codec<bool>::read(detail::TreeReader& t, const Value& v, bool& out) {
    if (v.is_plain()) return read(t, v.typed(), out);
    if (!v.is_bool()) return t.invalid_type(v, expecting());
    out = v.as_bool();
    return true;
}

namespace {
// Takes integers as well as fractions, so 3 reads as 3.0. A 64-bit integer beyond 2^53 may be
// rounded to the nearest double.
bool read_float(detail::TextReader& r, double& out, std::string_view expecting) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expecting);
    detail::Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
        case detail::Number::u64:
            out = static_cast<double>(n.u);
            break;
        case detail::Number::i64:
            out = static_cast<double>(n.i);
            break;
        case detail::Number::f64:
            out = n.f;
            break;
    }
    return true;
}
}  // namespace

bool Codec<double>::read(detail::TextReader& r, double& out) {
    return read_float(r, out, "f64");
}

bool Codec<double>::read(detail::TreeReader& t, const Value& v, double& out) {
    if (v.is_plain()) return read(t, v.typed(), out);
    if (!v.is_number()) return t.invalid_type(v, expecting());
    out = v.to_double();
    return true;
}

bool Codec<float>::read(detail::TextReader& r, float& out) {
    double d = 0;
    if (!read_float(r, d, "f32")) return false;
    out = static_cast<float>(d);
    return true;
}

bool Codec<float>::read(detail::TreeReader& t, const Value& v, float& out) {
    if (v.is_plain()) return read(t, v.typed(), out);
    if (!v.is_number()) return t.invalid_type(v, expecting());
    out = static_cast<float>(v.to_double());
    return true;
}

// For 0.1f a plain cast to double would give 0.10000000149011612; going through the digits gives
// the double 0.1, so the tree shows the number as the float itself is written.
Value Codec<float>::to_value(detail::TreeWriter&, float v) {
    // JSON has no number for NaN or infinity, so these become a default Value and not an error.
    if (!std::isfinite(v)) return Value();
    // The double nearest the float's shortest digits, read back without the process locale.
    std::string digits;
    detail::append_float(digits, v);
    double d = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), d);
    return Value(d);
}

bool Codec<std::string>::read(detail::TextReader& r, std::string& out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '"') return r.invalid_type(expecting());
    return r.read_string(out);
}

// A plain scalar is text as written, whatever else it could be read as.
bool Codec<std::string>::read(detail::TreeReader& t, const Value& v, std::string& out) {
    if (v.is_plain()) {
        out = v.as_plain();
        return true;
    }
    if (!v.is_string()) return t.invalid_type(v, expecting());
    out = v.as_string();
    return true;
}

bool Codec<Unit>::read(detail::TextReader& r, Unit&) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != 'n') return r.invalid_type(expecting());
    return r.read_literal("ull", 3);
}

bool Codec<Unit>::read(detail::TreeReader& t, const Value& v, Unit&) {
    if (!v.reads_as_null()) return t.invalid_type(v, expecting());
    return true;
}

bool Codec<Value>::read(detail::TextReader& r, Value& out) {
    return r.read_value(out, false);
}

bool Codec<Value>::read(detail::TreeReader& t, const Value& v, Value& out) {
    // Content and plain scalars are turned into an ordinary tree, with scalars typed and members
    // sorted; any other value is copied as it stands.
    out = t.content || v.is_plain() ? detail::to_tree(v) : v;
    return true;
}

bool Codec<__int128>::read(detail::TextReader& r, __int128& out) {
    detail::Number n;
    if (!detail::read_integer(r, n, expecting())) return false;
    // read_integer has already refused f64, so only the two integer kinds are left, and both widen
    // without loss.
    out = n.kind == detail::Number::u64 ? static_cast<__int128>(n.u) : static_cast<__int128>(n.i);
    return true;
}

bool Codec<__int128>::read(detail::TreeReader& t, const Value& v, __int128& out) {
    if (v.kind() == Value::Kind::unsigned_integer) {
        out = static_cast<__int128>(v.as_unsigned());
        return true;
    }
    if (v.kind() == Value::Kind::signed_integer) {
        out = static_cast<__int128>(v.as_signed());
        return true;
    }
    return t.invalid_type(v, expecting());
}

namespace {
std::string int128_digits(__int128 v) {
    // Digits from the magnitude, kept unsigned so the most negative value has one too.
    unsigned __int128 m =
        v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    char buf[48];
    char* p = buf + sizeof(buf);
    // Digits come out lowest first, so the buffer is filled from its end. The body runs at least
    // once, so 0 gives "0"; the longest result, 39 digits and a sign, fits in 48 bytes.
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (v < 0) *--p = '-';
    return std::string(p, buf + sizeof(buf));
}
}  // namespace

void Codec<__int128>::write(detail::TextWriter& w, __int128 v) {
    w.raw(int128_digits(v));
}

// A tree holds integers from -2^63 to 2^64-1. Anything outside goes to the writer as an error, and
// the Value returned then is only a filler; write() has no such limit, since it puts the digits
// straight into the text.
Value Codec<__int128>::to_value(detail::TreeWriter& w, __int128 v) {
    if (v >= 0 && v <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return Value(static_cast<unsigned long long>(v));
    if (v < 0 && v >= static_cast<__int128>(std::numeric_limits<std::int64_t>::min()))
        return Value(static_cast<long long>(v));
    w.fail(Error{ErrorKind::invalid_value,
                 detail::msg_invalid_value("integer `" + int128_digits(v) + "`",
                                           "an integer a value tree can hold")});
    return Value();
}

}  // namespace ozmira_shared::codec
