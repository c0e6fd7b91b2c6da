// Declaring a record, an enumeration or a tagged union for the record codec.
//
// Every record is declared once, by specialising `Describe` next to the struct; the readers (JSON
// text, value tree, buffered content), the writers (compact text, indented text, value tree) and
// the type description for the front end's generated definitions all come from that one
// declaration, so they cannot drift apart. This header is light (no reader or writer code), so
// record headers include it freely. Each declared type's codec is compiled once, in one source
// file (see docs/codec.md):
//
//     // quote.hpp
//     struct Quote { std::string contract_id; std::optional<double> bid; std::uint64_t ts = 0; };
//
//     template <> struct ozmira_shared::codec::Describe<Quote> {
//         static constexpr auto decl = record<Quote>("Quote").members(
//             field("contract_id", &Quote::contract_id),                 // required
//             field("bid", &Quote::bid).omit_when_absent(),              // optional, left out
//             field("ts", &Quote::ts).defaulted());                      // may be missing
//     };
//     OZMIRA_CODEC_EXTERN(Quote);
//
//     // quote.cpp
//     #include "ozmira_shared/codec/codec.hpp"
//     OZMIRA_CODEC_INSTANTIATE(Quote);
//
// Files that read or write a Quote include quote.hpp and codec/api.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ozmira_shared::codec {

// Specialise for each record, enumeration and tagged union: `static constexpr auto decl = ...;`
template <class T>
struct Describe;

// A record, enumeration or tagged union with a `Describe` declaration.
template <class T>
concept Declared = requires {
    Describe<T>::decl;
};

template <class T, class... F>
struct RecordDecl;

namespace detail {
template <class D>
struct is_record_decl : std::false_type {};
template <class T, class... F>
struct is_record_decl<RecordDecl<T, F...>> : std::true_type {};

// A declared record (not an enumeration or a tagged union), declared before this is asked.
template <class T>
constexpr bool declared_record() {
    if constexpr (Declared<T>)
        return is_record_decl<std::remove_cv_t<decltype(Describe<T>::decl)>>::value;
    else
        return false;
}

// A declared adjacently tagged union ({"<tag>": ..., "<content>": ...}), declared before this is
// asked; defined with the tagged declarations below.
template <class T>
constexpr bool declared_adjacent();

// What may be flattened: a record (its members stand in the enclosing object) or an adjacently
// tagged union (its tag and content members do).
template <class T>
constexpr bool flattenable() {
    return declared_record<T>() || declared_adjacent<T>();
}

template <class... A>
std::variant<A...> variant_of(const std::variant<A...>&);
}  // namespace detail

// The codec of one type; built-in for scalars, text, optional, lists, maps and `Value`, derived
// from `Describe<T>` for declared types. A member may name its own codec with `.with<C>()`.
template <class T, class Enable = void>
struct Codec;

// A member codec: null reads as the type's empty value (defined in codec.hpp).
template <class T>
struct NullAsDefault;

// A data type that is exactly JSON null (a reply whose data carries nothing): it reads only null
// and writes null.
struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
};

// Where a type is declared, for its type identity (name::module:line:column).
struct DeclLocation {
    std::string_view module;  // e.g. "ozmira_shared::error::error_handler"
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A source file's path as the build includes it: what follows the last "/include/" or "/src/"
// folder of the path the compiler names ("ozmira_shared/error/api_error.hpp",
// "dtos/api_result.hpp"), so a location reads the same in every checkout and build folder.
constexpr std::string_view source_path(std::string_view file) {
    if (const auto at = file.rfind("/include/"); at != std::string_view::npos)
        return file.substr(at + 9);
    if (const auto at = file.rfind("/src/"); at != std::string_view::npos)
        return file.substr(at + 5);
    return file;
}

// The kinds of number, text and truth value a type description tells apart.
enum class PrimitiveKind : std::uint8_t {
    u8,
    u16,
    u32,
    u64,
    i8,
    i16,
    i32,
    i64,
    f32,
    f64,
    boolean,
    text
};

// ---- generic types --------------------------------------------------------------------------

// The name of a generic type's parameter, as a template argument: TypeParameter<"T">.
template <std::size_t N>
struct ParameterName {
    char text[N]{};
    constexpr ParameterName(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// Stands for a generic type's parameter where the generic form is described. A generic record's
// `Describe` names that form beside its declaration, e.g. for ApiResult<T>:
//
//     using generic_form = ApiResult<TypeParameter<"T">>;
//
// and every instantiation is then described as `ApiResult<T> = { result: T }`, referred to as
// `ApiResult<Argument>`. It is never read or written.
template <ParameterName Name>
struct TypeParameter {
    static constexpr std::string_view name = Name.view();
};

// ---- records --------------------------------------------------------------------------------

template <class Owner, class T, class C = Codec<T>>
struct Field {
    using owner_type = Owner;
    using value_type = T;
    using codec_type = C;

    T Owner::*ptr;
    std::string_view name;
    std::string_view alias_name{};  // a second accepted name (readers only)
    std::string_view doc_text{};
    bool omit = false;         // left out when absent (optional: no value; list or map: empty)
    bool has_default = false;  // may be missing (object form) or cut off (array form)
    bool flat = false;         // its members stand in the enclosing object
    // The type description's view: `?` on the member (default: when it is left out when absent)
    // and `| null` (default: when the C++ type is optional).
    std::int8_t described_optional = -1;  // -1: follow `omit`
    bool described_nullable = true;
    std::int8_t described_primitive = -1;  // -1: the C++ type's own kind; else a PrimitiveKind
    std::string_view debug_name_text{};    // the name in diagnostic texts, when not `name`

    constexpr Field omit_when_absent() const {
        Field f = *this;
        f.omit = true;
        return f;
    }
    constexpr Field defaulted() const {
        Field f = *this;
        f.has_default = true;
        return f;
    }
    constexpr Field flatten() const {
        static_assert(detail::flattenable<T>(),
                      "a flattened member must be a declared record or adjacently tagged union "
                      "(declare its Describe first): only their members can stand in the "
                      "enclosing object");
        Field f = *this;
        f.flat = true;
        return f;
    }
    constexpr Field doc(std::string_view text) const {
        Field f = *this;
        f.doc_text = text;
        return f;
    }
    constexpr Field alias(std::string_view name) const {
        Field f = *this;
        f.alias_name = name;
        return f;
    }
    // The front end's definition marks the member optional (`name?:`) although it is written.
    constexpr Field described_optional_member() const {
        Field f = *this;
        f.described_optional = 1;
        return f;
    }
    // The front end's definition drops `| null` from an optional member that is only ever left out.
    constexpr Field described_non_null() const {
        Field f = *this;
        f.described_nullable = false;
        return f;
    }
    // The front end's definition gives the member (or the value inside its optional) this kind of
    // number rather than the C++ type's own, where the two are meant to differ.
    constexpr Field described_as(PrimitiveKind kind) const {
        Field f = *this;
        f.described_primitive = static_cast<std::int8_t>(kind);
        return f;
    }
    // The name the diagnostic text form (debug.hpp) shows for the member, where log lines name it
    // by its declared C++ name rather than its wire name ("error_code" for "errorCode").
    constexpr Field debug_name(std::string_view text) const {
        Field f = *this;
        f.debug_name_text = text;
        return f;
    }
    template <class C2>
    constexpr Field<Owner, T, C2> with() const {
        return {ptr,
                name,
                alias_name,
                doc_text,
                omit,
                has_default,
                flat,
                described_optional,
                described_nullable,
                described_primitive,
                debug_name_text};
    }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*ptr) {
    return Field<Owner, T>{ptr, name};
}

struct RecordOptions {
    std::string_view name;       // the type's name (descriptions, identity)
    std::string_view wire_name;  // the serialized name in "struct <name>" texts
    std::string_view doc_text{};
    DeclLocation location{};
    bool deny_unknown = false;  // unknown members fail instead of being skipped
    bool object_only = false;   // the positional array form is refused
};

// A record's members, each of its own type: a flat aggregate (lighter to compile than a tuple,
// which counts with hundreds of records). `field_at<I>(fields)` is the I-th.
template <std::size_t I, class F>
struct FieldSlot {
    F field;
};
template <class Seq, class... F>
struct FieldPack;
template <std::size_t... I, class... F>
struct FieldPack<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};

template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
    return slot.field;
}

template <class T, class... F>
struct RecordDecl {
    RecordOptions options;
    FieldPack<std::index_sequence_for<F...>, F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};

template <class T>
struct RecordBuilder {
    RecordOptions options;

    constexpr RecordBuilder serialized_name(std::string_view n) const {
        auto b = *this;
        b.options.wire_name = n;
        return b;
    }
    constexpr RecordBuilder doc(std::string_view text) const {
        auto b = *this;
        b.options.doc_text = text;
        return b;
    }
    constexpr RecordBuilder deny_unknown_members() const {
        auto b = *this;
        b.options.deny_unknown = true;
        return b;
    }
    constexpr RecordBuilder object_only() const {
        auto b = *this;
        b.options.object_only = true;
        return b;
    }
    constexpr RecordBuilder declared_at(DeclLocation loc) const {
        auto b = *this;
        b.options.location = loc;
        return b;
    }
    // Declared in `module`, here: the file and line of this call are the location (column 1, as
    // GCC cannot tell the column of a call). Of a chained call, g++ names the line of
    // `.declared_in` and clang the line where the chain begins: both lie within the declaration,
    // and an identity is only ever compared with those of the same build.
    constexpr RecordBuilder declared_in(std::string_view module,
                                        const char* file = __builtin_FILE(),
                                        std::uint32_t line = __builtin_LINE()) const {
        return declared_at({module, source_path(file), line, 1});
    }

    template <class... F>
    constexpr RecordDecl<T, F...> members(F... fields) const {
        static_assert((std::is_same_v<typename F::owner_type, T> && ...),
                      "every member must belong to the record");
        return {options, {{fields}...}};
    }
};

template <class T>
constexpr RecordBuilder<T> record(std::string_view name) {
    return RecordBuilder<T>{RecordOptions{name, name}};
}

// ---- unit enumerations -------------------------------------------------------------------------

template <class E>
struct EnumValue {
    E value;
    std::string_view name;  // the wire name
    std::string_view doc_text{};
};

template <class E, std::size_t N>
struct EnumDecl {
    std::string_view name;
    std::array<EnumValue<E>, N> values;  // in index order (the order unknown-variant errors list)
    std::string_view doc_text{};
    DeclLocation location{};

    constexpr EnumDecl doc(std::string_view text) const {
        auto d = *this;
        d.doc_text = text;
        return d;
    }
    constexpr EnumDecl declared_at(DeclLocation loc) const {
        auto d = *this;
        d.location = loc;
        return d;
    }
    constexpr EnumDecl declared_in(std::string_view module, const char* file = __builtin_FILE(),
                                   std::uint32_t line = __builtin_LINE()) const {
        return declared_at({module, source_path(file), line, 1});
    }
};

template <class E, std::size_t N>
constexpr EnumDecl<E, N> enumeration(std::string_view name, const EnumValue<E> (&values)[N]) {
    EnumDecl<E, N> d{name, {}};
    for (std::size_t i = 0; i < N; ++i) d.values[i] = values[i];
    return d;
}

// The wire name of an enumeration value, from its declaration; empty for a value outside it.
template <class E>
constexpr std::string_view wire_name_of(E v) {
    for (const auto& e : Describe<E>::decl.values)
        if (e.value == v) return e.name;
    return {};
}

// ---- tagged unions (a std::variant, or a type derived from one) ------------------------------

enum class TagStyle : std::uint8_t {
    adjacent,  // {"<tag>": "<variant>", "<content>": <record>}, or [tag, record]
    internal,  // {"<tag>": "<variant>", ...the record's own members}
};

template <class T, std::size_t N>
struct TaggedDecl {
    std::string_view name;
    TagStyle style;
    std::string_view tag;
    std::string_view content;                             // adjacent only
    std::array<std::string_view, N> variants;             // wire names, in the std::variant's order
    std::array<std::string_view, N> variant_doc_texts{};  // doc comments, when set
    std::array<std::string_view, N> variant_debug_names{};  // in diagnostic texts, when set
    std::string_view doc_text{};
    DeclLocation location{};

    constexpr TaggedDecl doc(std::string_view text) const {
        auto d = *this;
        d.doc_text = text;
        return d;
    }
    // The variants' doc comments for the front end's definitions, in the std::variant's order
    // (an empty text: none), each line with its leading blank as `doc` takes it.
    constexpr TaggedDecl variant_docs(const std::string_view (&texts)[N]) const {
        auto d = *this;
        for (std::size_t i = 0; i < N; ++i) d.variant_doc_texts[i] = texts[i];
        return d;
    }
    // The variants' names in `debug_text`, in the std::variant's order, where log lines name
    // them otherwise than the wire does ("Add" for "add").
    constexpr TaggedDecl debug_names(const std::string_view (&names)[N]) const {
        auto d = *this;
        for (std::size_t i = 0; i < N; ++i) d.variant_debug_names[i] = names[i];
        return d;
    }
    constexpr TaggedDecl declared_at(DeclLocation loc) const {
        auto d = *this;
        d.location = loc;
        return d;
    }
    constexpr TaggedDecl declared_in(std::string_view module, const char* file = __builtin_FILE(),
                                     std::uint32_t line = __builtin_LINE()) const {
        return declared_at({module, source_path(file), line, 1});
    }
};

template <class T, std::size_t N>
constexpr TaggedDecl<T, N> adjacently_tagged(std::string_view name, std::string_view tag,
                                             std::string_view content,
                                             const std::string_view (&variants)[N]) {
    TaggedDecl<T, N> d{name, TagStyle::adjacent, tag, content, {}};
    for (std::size_t i = 0; i < N; ++i) d.variants[i] = variants[i];
    return d;
}

template <class T, std::size_t N>
constexpr TaggedDecl<T, N> internally_tagged(std::string_view name, std::string_view tag,
                                             const std::string_view (&variants)[N]) {
    static_assert(
        []<class... A>(std::variant<A...>*) {
            return (detail::declared_record<A>() && ...);
        }(static_cast<decltype(detail::variant_of(std::declval<const T&>()))*>(nullptr)),
        "every alternative of an internally tagged union must be a declared record (declare "
        "their Describe first): the tag stands among the alternative's own members");
    TaggedDecl<T, N> d{name, TagStyle::internal, tag, {}, {}};
    for (std::size_t i = 0; i < N; ++i) d.variants[i] = variants[i];
    return d;
}

// ---- named maps (a type derived from a text-keyed std::map) -----------------------------------

// A map that has a name of its own for the front end: a JSON object of any keys, each key's value
// read and written as the map's value type; described as a record from text keys to that type,
// every key optional.
template <class T>
struct MapDecl {
    std::string_view name;
    std::string_view doc_text{};
    DeclLocation location{};

    constexpr MapDecl doc(std::string_view text) const {
        auto d = *this;
        d.doc_text = text;
        return d;
    }
    constexpr MapDecl declared_at(DeclLocation loc) const {
        auto d = *this;
        d.location = loc;
        return d;
    }
    constexpr MapDecl declared_in(std::string_view module, const char* file = __builtin_FILE(),
                                  std::uint32_t line = __builtin_LINE()) const {
        return declared_at({module, source_path(file), line, 1});
    }
};

template <class T>
constexpr MapDecl<T> named_map(std::string_view name) {
    return MapDecl<T>{name};
}

// ---- what a declaration declares -----------------------------------------------------------

namespace detail {
enum class DeclKind : std::uint8_t { record, enumeration, tagged, map };

template <class D>
struct decl_kind;
template <class T, class... F>
struct decl_kind<RecordDecl<T, F...>> : std::integral_constant<DeclKind, DeclKind::record> {};
template <class E, std::size_t N>
struct decl_kind<EnumDecl<E, N>> : std::integral_constant<DeclKind, DeclKind::enumeration> {};
template <class T, std::size_t N>
struct decl_kind<TaggedDecl<T, N>> : std::integral_constant<DeclKind, DeclKind::tagged> {};
template <class T>
struct decl_kind<MapDecl<T>> : std::integral_constant<DeclKind, DeclKind::map> {};

// The std::map a named map derives from.
template <class K, class V, class C, class A>
std::map<K, V, C, A> map_of(const std::map<K, V, C, A>&);

template <class T>
constexpr DeclKind kind_of() {
    return decl_kind<std::remove_cv_t<decltype(Describe<T>::decl)>>::value;
}

template <class T>
constexpr bool declared_adjacent() {
    if constexpr (Declared<T>) {
        if constexpr (kind_of<T>() == DeclKind::tagged)
            return Describe<T>::decl.style == TagStyle::adjacent;
        else
            return false;
    } else {
        return false;
    }
}
}  // namespace detail

// ---- the codec of a declared type -----------------------------------------------------------

class Value;
namespace detail {
class TextReader;
struct TreeReader;
class TextWriter;
struct TreeWriter;
class OrderedMembers;
}  // namespace detail

// Declared here, defined in codec.hpp: a declared type's codec is compiled in the one source file
// that says OZMIRA_CODEC_INSTANTIATE(T), and called from everywhere else.
template <Declared T>
struct Codec<T> {
    static std::string expecting();
    static bool read(detail::TextReader& r, T& out);
    static bool read(detail::TreeReader& t, const Value& v, T& out);
    static void write(detail::TextWriter& w, const T& v);
    static Value to_value(detail::TreeWriter& w, const T& v);
    // Records and adjacently tagged unions only: the members alone, for a flattened member and
    // (records) an internally tagged variant. `object` is an object of buffered content;
    // `flattened` skips unknown members even when the record refuses them elsewhere (a union
    // always skips them: they belong to the enclosing record).
    static bool read_members(detail::TreeReader& t, const Value& object, T& out, bool flattened);
    static void write_members(detail::TextWriter& w, const T& v, bool& first);
    static void add_members(detail::TreeWriter& w, Value& object, const T& v);
    static void collect_members(detail::TextWriter& w, const T& v, detail::OrderedMembers& out);
};

}  // namespace ozmira_shared::codec

// In a declared type's header, after its `Describe`: its codec is compiled in one source file,
// so files that read or write it call that copy instead of compiling their own.
#define OZMIRA_CODEC_EXTERN(...) extern template struct ::ozmira_shared::codec::Codec<__VA_ARGS__>

// In that one source file, which includes codec.hpp: the codec OZMIRA_CODEC_EXTERN promised.
#define OZMIRA_CODEC_INSTANTIATE(...) template struct ::ozmira_shared::codec::Codec<__VA_ARGS__>
