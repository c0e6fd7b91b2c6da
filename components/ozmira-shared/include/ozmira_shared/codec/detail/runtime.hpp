// What a declaration becomes: a table the shared record, enumeration and tagged-union routines
// (record.cpp, tagged.cpp) read and write with. A declared type's own code is only its table and
// one small function per member, so every record costs little to compile and the rules live in
// one place. Internal to the codec; codec.hpp builds the tables from the declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec::detail {

// A list of names known at compile time (a record's listed members, the keys held back for a
// flattened member or an internally tagged union).
struct NameList {
    const std::string_view* names = nullptr;
    std::size_t count = 0;

    bool contains(std::string_view key) const {
        for (std::size_t i = 0; i < count; ++i)
            if (names[i].size() == key.size() && names[i] == key) return true;
        return false;
    }
};

// The member types the record reader reads itself, without a call through their ops: texts,
// flags, floats and the common integers, and their optional forms (read with the built-in codecs).
enum class Plain : std::uint8_t {
    none,
    text,
    flag,
    f64,
    i32,
    i64,
    u32,
    u64,
    optional_text,
    optional_flag,
    optional_f64,
    optional_i32,
    optional_i64,
    optional_u32,
    optional_u64,
};

// How a value of one type is read and written; shared by every member of that type (and
// compiled once, in the codec library, for the common ones). Each function takes the value.
struct ValueOps {
    bool (*read_text)(TextReader&, void* value);
    bool (*read_tree)(TreeReader&, const Value&, void* value);
    void (*write_text)(TextWriter&, const void* value);
    Value (*to_value)(TreeWriter&, const void* value);
    bool (*absent)(const void* value);  // for a member left out when absent
    // Records only, for a flattened member: the members alone.
    bool (*read_members)(TreeReader&, const Value& object, void* value, bool flattened);
    void (*write_members)(TextWriter&, const void* value, bool& first);
    void (*add_members)(TreeWriter&, Value& object, const void* value);
    // The same members gathered for a name-order write.
    void (*collect_members)(TextWriter&, const void* value, OrderedMembers& out);
    Plain plain;  // not none: the record reader reads the value itself, as read_text would
};

// One member of a record: its names and flags, where it lies in the record, and its type's ops.
struct MemberDesc {
    std::string_view name;
    std::string_view alias;  // empty: none
    bool required;           // missing from the object form fails
    bool has_default;        // may be cut off from the end of the array form
    bool flat;               // its record's members stand in the enclosing object
    bool omit;               // left out when absent
    void* (*at)(void* record);
    const ValueOps* ops;
};

struct RecordDesc {
    std::string_view wire_name;  // "struct <wire_name>"
    const MemberDesc* members;
    std::size_t count;
    NameList listed;  // the names an unknown-member error lists (flattened members left out)
    NameList held;    // the keys a flattened member reads: held back while reading text
    bool deny_unknown;
    bool object_only;
    bool any_flat;
    bool any_alias;
    // Bit i set: member i is required (the first 64 members; a larger record reads `required`).
    std::uint64_t required_bits;
};

// After an unknown member's key: its value held back under `key` (as buffered content, or as a
// value tree when `content` is false), or skipped (its nesting counted as if it were read).
bool hold_or_skip(TextReader& r, std::string_view key, bool hold, Value& held, bool content = true);

bool read_record(TextReader& r, const RecordDesc& d, void* out);
bool read_record(TreeReader& t, const RecordDesc& d, const Value& v, void* out);
bool read_record_members(TreeReader& t, const RecordDesc& d, const Value& object, void* out,
                         bool flattened);
void write_record(TextWriter& w, const RecordDesc& d, const void* value);
void write_record_members(TextWriter& w, const RecordDesc& d, const void* value, bool& first);
void collect_record_members(TextWriter& w, const RecordDesc& d, const void* value,
                            OrderedMembers& out);
Value record_to_value(TreeWriter& w, const RecordDesc& d, const void* value);
void add_record_members(TreeWriter& w, const RecordDesc& d, Value& object, const void* value);
std::string record_expecting(const RecordDesc& d);

// A unit enumeration: wire names in index order, and each value's bits (sign-extended).
struct EnumDesc {
    std::string_view name;
    const std::string_view* names;
    const std::uint64_t* values;
    std::size_t count;
    bool is_signed;
};

bool read_enum(TextReader& r, const EnumDesc& d, std::size_t& index);
bool read_enum(TreeReader& t, const EnumDesc& d, const Value& v, std::size_t& index);
void write_enum(TextWriter& w, const EnumDesc& d, std::uint64_t bits);
Value enum_to_value(TreeWriter& w, const EnumDesc& d, std::uint64_t bits);

// One alternative of a tagged union. The readers put the alternative in place and read it.
struct AltDesc {
    bool (*read_text)(TextReader&, void* out);
    bool (*read_tree)(TreeReader&, const Value&, void* out);
    bool (*read_members)(TreeReader&, const Value& object, void* out);  // internally tagged only
    // Adjacent: the content member; internal: the alternative's own members.
    void (*write_payload)(TextWriter&, const void* value, bool& first);
    void (*add_payload)(TreeWriter&, Value& object, const void* value);
    void (*collect_payload)(TextWriter&, const void* value, OrderedMembers& out);
};

struct TaggedDesc {
    std::string_view name;
    bool internal;
    std::string_view tag;
    std::string_view content;  // adjacent only
    const std::string_view* variants;
    std::size_t count;
    const AltDesc* alts;
    std::size_t (*index)(const void* value);  // the alternative held, or count when none
    // The keys any alternative reads: an internally tagged union holds back only those (and its
    // tag); an adjacently tagged one, whose alternatives are all records, only those of a payload
    // that comes before its tag. Not filtered (every member held) when an alternative is not a
    // record or refuses unknown members.
    NameList held;
    bool filter_held;
};

bool read_tagged(TextReader& r, const TaggedDesc& d, void* out);
bool read_tagged(TreeReader& t, const TaggedDesc& d, const Value& v, void* out);
void write_tagged(TextWriter& w, const TaggedDesc& d, const void* value);
Value tagged_to_value(TreeWriter& w, const TaggedDesc& d, const void* value);
// The tag and content members alone, for a union flattened into a record.
void write_tagged_members(TextWriter& w, const TaggedDesc& d, const void* value, bool& first);
void collect_tagged_members(TextWriter& w, const TaggedDesc& d, const void* value,
                            OrderedMembers& out);
void add_tagged_members(TreeWriter& w, const TaggedDesc& d, Value& object, const void* value);
std::string tagged_expecting(const TaggedDesc& d);

}  // namespace ozmira_shared::codec::detail
