// Type descriptions: the serialized shape of a declared type, from which the front end's record
// definitions are generated. Built from the same declarations as the readers and writers
// (describe.hpp), so the definitions cannot drift from what goes over the wire.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::codec {

// A named type's identity: its declared name and a 64-bit FNV-1a hash of
// "<name>::<module>:<line>:<column>". Ordered by name (byte order), then hash.
struct TypeIdentity {
    std::string_view name;
    std::uint64_t hash = 0;

    friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
    friend std::strong_ordering operator<=>(const TypeIdentity& a, const TypeIdentity& b) {
        if (auto c = a.name.compare(b.name); c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.hash <=> b.hash;
    }
};

struct TypeDescription;

struct TypeReference {
    std::string_view name;
    TypeIdentity identity;
    std::vector<TypeDescription>
        generic_arguments;  // one per parameter of a generic type, else none
};

struct MemberDescription {
    bool optional = false;  // may be missing from the serialized object
    bool flatten = false;   // its members stand in the enclosing object
    std::optional<std::string_view> deprecation;
    std::string_view doc;
    std::vector<TypeDescription> inner;  // exactly one
};

// A named member of a record or variant (a plain struct rather than std::pair: the descriptions
// are recursive, and pair's constraints would need the member type complete too early).
struct NamedMember {
    std::string_view name;
    MemberDescription member;
};

enum class EnumRepresentation : std::uint8_t { external, internal, adjacent };

struct VariantDescription {
    enum class Members : std::uint8_t { none, unnamed, named };
    std::string_view doc;
    std::optional<std::string_view> deprecation;
    Members members_kind = Members::none;
    std::vector<MemberDescription> unnamed;
    std::vector<NamedMember> named;
};

struct NamedVariant {
    std::string_view name;
    VariantDescription variant;
};

struct TypeDescription {
    // `parameter`: a generic type's parameter, named by `name`, where its generic form is
    // described.
    enum class Kind : std::uint8_t {
        any,
        primitive,
        list,
        map,
        nullable,
        record,
        enumeration,
        reference,
        parameter
    };
    Kind kind = Kind::any;
    PrimitiveKind primitive = PrimitiveKind::text;
    std::vector<TypeDescription> inner;  // list: element; map: key, value; nullable: inner
    std::string_view name;               // record, enumeration; parameter
    TypeIdentity identity;               // record, enumeration
    std::vector<std::string_view> generic_parameters;  // record, enumeration: empty unless generic
    std::vector<NamedMember> members;                  // record
    EnumRepresentation representation = EnumRepresentation::external;
    std::string_view tag;                  // internal, adjacent
    std::string_view content;              // adjacent
    std::vector<NamedVariant> variants;    // enumeration
    std::vector<TypeReference> reference;  // reference: exactly one
};

struct NamedTypeDescription {
    std::string_view name;
    std::string_view doc;
    std::optional<std::string_view> deprecation;
    TypeIdentity identity;
    std::string location;  // "<file>:<line>:<column>"
    TypeDescription inner;
};

// The named descriptions gathered while descriptions are built. A slot without a value is a
// placeholder: that type's description is being built.
struct TypeCollection {
    std::map<TypeIdentity, std::optional<NamedTypeDescription>> definitions;
    std::vector<TypeIdentity> inline_stack;  // flattened members being expanded, innermost last

    static constexpr std::size_t max_inline_depth = 25;
    // Pushes an expansion; stops the program with "Type recursion limit exceeded!" past the limit.
    void push_inline(const TypeIdentity& id);
    void pop_inline() { inline_stack.pop_back(); }
};

// 64-bit FNV-1a.
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

constexpr std::uint64_t fnv1a_decimal(std::uint32_t v, std::uint64_t hash) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) hash = fnv1a(std::string_view(&digits[--n], 1), hash);
    return hash;
}

constexpr std::uint64_t identity_hash(std::string_view name, std::string_view module,
                                      std::uint32_t line, std::uint32_t column) {
    std::uint64_t h = fnv1a(name);
    h = fnv1a("::", h);
    h = fnv1a(module, h);
    h = fnv1a(":", h);
    h = fnv1a_decimal(line, h);
    h = fnv1a(":", h);
    return fnv1a_decimal(column, h);
}

// The shape of a description in the front end's generated definitions ("string", "number",
// "Partial<{ [key in string]: number }>", "{ a: string; b?: number | null }", ...).
std::string typescript_shape(const TypeDescription& d);
// One export: the doc block (when there is a doc comment), then "export type <Name> = <shape>"
// ("export type ApiResult<T> = { result: T }" for a generic type).
std::string typescript_export(const NamedTypeDescription& d);

}  // namespace ozmira_shared::codec
