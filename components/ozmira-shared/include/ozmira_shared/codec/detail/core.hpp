// The codec's carriers: the streaming JSON text reader, the text writer, and the state of a read
// over a value tree or buffered content or of a write into one. Internal to the codec (include
// api.hpp instead); own member codecs use them (docs/codec.md, "Own codecs").
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec::detail {

// Syntax errors of the text reader, with the wording users see.
enum class Syntax : std::uint8_t {
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode,
    control_character,
    key_must_be_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit,
};
std::string_view syntax_text(Syntax s);

// A JSON number as the reader found it.
struct Number {
    enum Kind : std::uint8_t { u64, i64, f64 } kind = u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// Texts for "what stood there" in type and value errors. A text from the input is quoted whole
// up to quote_limit bytes; a longer one is cut there (at a character boundary) and marked with
// its full length, so that a huge bad value cannot become a huge error text.
inline constexpr std::size_t quote_limit = 2048;
std::string found_number(const Number& n);
std::string found_string(std::string_view s);
// `s` as an error text quotes an input's name: whole, or cut as above.
std::string quoted_name(std::string_view s);
std::string found_value(const Value& v);  // for the tree and content carriers
std::string found_float(double d);

// Standard message builders.
std::string msg_invalid_type(std::string_view found, std::string_view expected);
std::string msg_invalid_value(std::string_view found, std::string_view expected);
std::string msg_invalid_length(std::size_t n, std::string_view expected);
std::string msg_missing(std::string_view name);
std::string msg_duplicate(std::string_view name);
std::string msg_unknown(std::string_view what, std::string_view name, const std::string_view* names,
                        std::size_t count);

// The float layout of all writers: shortest round trip, plain decimal from 1e-5 up to (not
// including) 1e16 with at least one digit after the point, exponent form otherwise ("1e16",
// "1.5e-7"). The caller handles non-finite values.
void append_double(std::string& out, double d);
void append_float(std::string& out,
                  float f);  // the same layout with a 32-bit float's shortest digits

// The most bytes write_double or write_float writes.
inline constexpr std::size_t max_float_text = 32;
// The same layouts written at `o`, which has room for max_float_text bytes; returns the end.
char* write_double(char* o, double d);
char* write_float(char* o, float f);

class TextReader {
public:
    explicit TextReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // ---- position and low-level access
    void skip_ws() {
        // Every whitespace byte is at most a space; compact text has none, and this one test says
        // so.
        while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
               (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r'))
            ++p_;
    }
    bool at_end() const { return p_ == end_; }
    char peek() const { return *p_; }
    void bump() { ++p_; }
    // For an optional value: 1 when a null was read, 0 when something else follows (unread), -1
    // on a failure (a broken literal, or the end of the input).
    int take_null() {
        skip_ws();
        if (p_ == end_) return eof_value(), -1;
        if (*p_ != 'n') return 0;
        return read_literal("ull", 3) ? 1 : -1;
    }
    // Consumes `"name":` (after the first member `,"name":`) when it stands next in compact
    // text, byte for byte; leaves everything unread otherwise. The position is read and written
    // once for the three steps. `name` needs no escaping.
    bool next_key_is(bool first, std::string_view name) {
        const char* p = p_;
        const std::size_t n = name.size();
        if (!first) {
            if (p == end_ || *p != ',') return false;
            ++p;
        }
        if (static_cast<std::size_t>(end_ - p) < n + 3 || p[0] != '"' || p[n + 1] != '"' ||
            p[n + 2] != ':')
            return false;
        if (!same_bytes(p + 1, name.data(), n)) return false;
        p_ = p + n + 3;
        return true;
    }
    // Consumes the key `"name"` when it stands next, byte for byte (the member a record expects
    // next, compared in place); leaves everything unread otherwise. `name` needs no escaping.
    bool key_is(std::string_view name) {
        const std::size_t n = name.size();
        if (static_cast<std::size_t>(end_ - p_) < n + 2 || p_[n + 1] != '"') return false;
        if (!same_bytes(p_ + 1, name.data(), n)) return false;
        p_ += n + 2;
        return true;
    }

    // For readers that work on a position of their own (the record reader's plain values): the
    // next unread byte, the end of the input, and moving on past what they read.
    const char* position() const { return p_; }
    const char* limit() const { return end_; }
    void move_to(const char* p) { p_ = p; }

    // ---- failures: each returns false so callers can `return r.fail...`
    bool fail_peek(Syntax s);                        // positioned at the next unread byte
    bool fail_here(Syntax s);                        // positioned at the last byte read
    bool fail(ErrorKind kind, std::string message);  // at the last byte read
    // An error from a nested buffered read: it gets this reader's position, as if its object
    // had been closed first.
    bool fail_nested(Error e);
    Error take_error() { return std::move(error_); }
    const Error& error() const { return error_; }

    // ---- structure
    bool enter() {
        if (--depth_left_ == 0) return fail_peek(Syntax::recursion_limit);
        return true;
    }
    void leave() { ++depth_left_; }
    bool colon() {
        if (p_ < end_ && *p_ == ':') {  // compact text
            ++p_;
            return true;
        }
        skip_ws();
        if (p_ < end_ && *p_ == ':') {
            ++p_;
            return true;
        }
        return fail_peek(p_ == end_ ? Syntax::eof_object : Syntax::expected_colon);
    }
    // Between members: true with `more` set when another member follows (its opening quote is
    // next), false on error; `first` tracks the first member. The closing brace stays unread.
    bool next_member(bool& first, bool& more) {
        // Compact text: a comma, then the next member's quote.
        if (!first && end_ - p_ >= 2 && p_[0] == ',' && p_[1] == '"') {
            ++p_;
            more = true;
            return true;
        }
        return next_member_slow(first, more);
    }
    bool next_element(bool& first, bool& more);
    // After the elements a reader wants: the closing bracket, or "trailing characters".
    bool end_array();
    // After an object a reader stopped early in: consumes the closing brace when it is next.
    void settle_object() {
        skip_ws();
        if (p_ < end_ && *p_ == '}') ++p_;
    }
    // After the whole message: only whitespace may follow.
    bool finish();

    // ---- values (call after skip_ws, with a byte available)
    bool read_string(std::string& out);
    bool read_key(std::string_view& out);  // a view valid until the next read
    bool read_number(Number& n);
    // After the first letter was seen: the n letters `rest` must follow.
    bool read_literal(const char* rest, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) > n && std::memcmp(p_ + 1, rest, n) == 0) {
            p_ += n + 1;
            return true;
        }
        return read_literal_slow(rest, n);
    }
    // Checks a value for form only; its nesting counts against the limit like a value that is
    // read, so a reader refuses what parse_value refuses however little of a message it reads.
    bool skip_value();
    // For a reader that must answer exactly as parse_value followed by read_value
    // (read_text_as_tree): a value a tagged union holds back before it knows its variant is held
    // and read as the tree holds and reads it.
    void answer_as_tree() { as_tree_ = true; }
    bool answers_as_tree() const { return as_tree_; }
    bool read_value(Value& out, bool content);  // content: document order, repeats kept
    // Fails as a type error naming what stands here; consumes a scalar, not an array/object.
    bool invalid_type(std::string_view expected);
    bool eof_value() { return fail_peek(Syntax::eof_value); }

    static constexpr int max_depth = 128;

private:
    // n bytes at a and at b are equal. Member names are short: words compared with overlapping
    // loads cost less than a library call, and never read outside either range.
    static bool same_bytes(const char* a, const char* b, std::size_t n) {
        if (n >= 8) {
            std::size_t i = 0;
            for (; i + 8 < n; i += 8)
                if (load8(a + i) != load8(b + i)) return false;
            return load8(a + n - 8) == load8(b + n - 8);
        }
        if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    static std::uint64_t load8(const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static std::uint32_t load4(const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    bool next_member_slow(bool& first, bool& more);
    bool read_literal_slow(const char* rest, std::size_t n);
    bool read_string_slow(std::string& out, const char* start);
    // From `q` to the first quote, backslash or control character (or the end), checking the
    // UTF-8 of what it passes; a byte that starts no valid character sets `bad_utf8`.
    const char* scan_text(const char* q, bool& bad_utf8);
    bool parse_hex4(std::uint32_t& cp);
    bool read_escape(std::string& out);
    bool validate_utf8(const char*& q);
    bool skip_string();
    bool read_value_inner(Value& out, bool content);
    // After the integer digits (from `start`, up to `p`): a fraction and an exponent, if any.
    bool number_tail(Number& n, bool negative, std::uint64_t sig, const char* start, const char* p);
    bool float_from_text(Number& n, const char* start);
    void set_error(ErrorKind kind, std::string message, const char* at_index);

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_left_ = max_depth;
    bool as_tree_ = false;
    Error error_;
    std::string scratch_;
};

// One step from the top of a value tree down to where a read stopped: a member's key as the
// input wrote it, or an array element's index.
struct PathSegment {
    std::string key;
    std::size_t index = 0;
    bool is_index = false;
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// Where a tree read stands: the carrier decides some error texts.
struct TreeReader {
    bool content = false;  // buffered content (else a value tree)
    Error error;
    // When set, the members and elements being read are kept here; after a failure it holds the
    // path to the value (or the record) that failed.
    std::vector<PathSegment>* path = nullptr;

    void enter_key(std::string_view key) {
        if (path) path->push_back(PathSegment{std::string(key), 0, false});
    }
    void enter_index(std::size_t i) {
        if (path) path->push_back(PathSegment{{}, i, true});
    }
    void leave() {
        if (path) path->pop_back();
    }

    bool fail(ErrorKind kind, std::string message) {
        error.kind = kind;
        error.message = std::move(message);
        return false;
    }
    bool invalid_type(const Value& v, std::string_view expected) {
        return fail(ErrorKind::invalid_type, msg_invalid_type(found_value(v), expected));
    }
};

// The state of one value-tree write: the first failure, if any.
struct TreeWriter {
    bool failed = false;
    Error error;

    void fail(Error e) {
        if (failed) return;
        failed = true;
        error = std::move(e);
    }
};

// Writes JSON text at the end of a string. The writer fills the string's storage through a
// pointer of its own: the string is grown ahead (once to the size the caller expects, doubling
// when that is not enough) and cut to what was written by finish(), so a value is copied once,
// without the string's own bookkeeping and without filling the room it takes first.
class TextWriter;

// One member of an object written in name order: its name and how its value is written.
struct OrderedMember {
    std::string_view name;
    void (*write)(TextWriter&, const void* value);
    const void* value;
};

// The members of one object gathered before it is written in name order: a record's members
// stand here in place, a larger object spills into the heap.
class OrderedMembers {
public:
    OrderedMembers() = default;
    OrderedMembers(const OrderedMembers&) = delete;
    OrderedMembers& operator=(const OrderedMembers&) = delete;

    void add(OrderedMember m) {
        if (count_ < inline_room) {
            inline_[count_++] = m;
            return;
        }
        if (more_.empty()) more_.assign(inline_, inline_ + inline_room);
        more_.push_back(m);
        ++count_;
    }
    OrderedMember* data() { return count_ <= inline_room ? inline_ : more_.data(); }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t inline_room = 24;
    OrderedMember inline_[inline_room]{};
    std::vector<OrderedMember> more_;
    std::size_t count_ = 0;
};

// The stamp a name-order write adds: into every object that is the value of a member named
// `holder`, the member `name` = `value`, unless that object has a member of that name already.
struct TextStamp {
    std::string_view holder;
    std::string_view name;
    std::uint64_t value;
};

class TextWriter {
public:
    TextWriter(std::string& out, bool pretty, std::size_t expected = 0)
        : out_(out), pretty_(pretty) {
        const std::size_t at = out_.size();
        out_.resize(at + (expected > 0 ? expected : initial_room));
        pos_ = out_.data() + at;
        end_ = out_.data() + out_.size();
    }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter() { finish(); }

    // Cuts the string to what was written; the text is complete only after this (or the
    // writer's end).
    void finish() {
        if (finished_) return;
        finished_ = true;
        out_.resize(static_cast<std::size_t>(pos_ - out_.data()));
    }

    // A value that cannot be written (an enumeration value outside its declaration): the first
    // failure is kept and the entry point returns it instead of the text.
    void fail(Error e) {
        if (failed_) return;
        failed_ = true;
        error_ = std::move(e);
    }
    bool failed() const { return failed_; }
    Error take_error() { return std::move(error_); }

    void raw(std::string_view s) {
        room(s.size());
        std::memcpy(pos_, s.data(), s.size());
        pos_ += s.size();
    }
    void raw(char c) {
        room(1);
        *pos_++ = c;
    }
    void null() { raw("null"); }
    void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
    void unsigned_integer(std::uint64_t v);
    void signed_integer(std::int64_t v);
    void floating(double d);
    void floating(float f);
    void string(std::string_view s);

    void begin_object() {
        raw('{');
        ++indent_;
    }
    void key(bool& first, std::string_view name) {
        separator(first);
        string(name);
        if (pretty_)
            raw(": ");
        else
            raw(':');
    }
    // A declared member name: checked at compile time to need no escaping.
    void plain_key(bool& first, std::string_view name) {
        separator(first);
        room(name.size() + 4);
        char* o = pos_;
        *o++ = '"';
        std::memcpy(o, name.data(), name.size());
        o += name.size();
        *o++ = '"';
        *o++ = ':';
        if (pretty_) *o++ = ' ';
        pos_ = o;
    }
    void end_object(bool first) { close(first, '}'); }
    void begin_array() {
        stamp_due_ = false;  // only an object that is the holder's value itself is stamped
        raw('[');
        ++indent_;
    }
    void element(bool& first) { separator(first); }
    void end_array(bool first) { close(first, ']'); }

    void value(const Value& v);

    // Name order: every object written with its members sorted by name (of repeated names the
    // last one written stays), byte for byte the text of the value tree of what is written; a
    // stamp, if any, added as TextStamp says.
    void use_name_order(const TextStamp* stamp) {
        name_order_ = true;
        stamp_ = stamp;
    }
    bool name_order() const { return name_order_; }
    // Writes `members` as one object, sorted; reorders them in place.
    void named_object(OrderedMembers& members);

private:
    static constexpr std::size_t initial_room = 256;

    // At least n more bytes of room at pos_.
    void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
    }
    void grow(std::size_t n);

    void separator(bool& first) {
        if (!first) raw(',');
        first = false;
        if (pretty_) newline();
    }
    void close(bool first, char c) {
        --indent_;
        if (pretty_ && !first) newline();
        raw(c);
    }
    void newline() {
        const auto spaces = static_cast<std::size_t>(indent_) * 2;
        room(spaces + 1);
        *pos_++ = '\n';
        std::memset(pos_, ' ', spaces);
        pos_ += spaces;
    }

    std::string& out_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    bool pretty_;
    bool finished_ = false;
    int indent_ = 0;
    bool failed_ = false;
    Error error_;
    bool name_order_ = false;
    const TextStamp* stamp_ = nullptr;
    bool stamp_due_ = false;  // the next object written is a holder's value
};

}  // namespace ozmira_shared::codec::detail
