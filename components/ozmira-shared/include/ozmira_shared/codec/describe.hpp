// Type descriptions of declared types (description.hpp), derived from their `Describe`
// declarations.
//
//     TypeCollection types;
//     NamedTypeDescription d = named_description<ApiError>(types);  // also fills `types`
//     std::string ts = typescript_export(d);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/description.hpp"
#include "ozmira_shared/codec/patch.hpp"

namespace ozmira_shared::codec {

// Turns compile-time `Describe` declarations into run-time description trees, gathering named
// types in a shared `TypeCollection`. `describe_type` builds built-in shapes directly and hands
// other types to `type_reference`, whose `named_definition` call fills the type's slot and returns
// a reference to it. Filling a slot runs `named_description`, `inline_description` and
// `describe_declaration`, which comes back to `describe_type` for members, so one call can
// register a whole graph of types. Calling `named_description` directly returns the description
// without storing it under its own identity.
class Value;

// Declared ahead because `type_arguments` calls it, while its own definition reaches
// `type_arguments` through `type_reference`.
template <class T>
TypeDescription describe_type(TypeCollection& types);

namespace detail {
template <class T>
struct describe_is_optional : std::false_type {};
template <class T>
struct describe_is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept Declared = requires {
    Describe<T>::decl;
};

template <class T>
constexpr const auto& decl_of() {
    return Describe<T>::decl;
}

// A record's declaration keeps its name under `options`, the other kinds directly. `if constexpr`
// discards the branch that doesn't fit, so a declaration needs just one of the two members.
template <class T>
constexpr std::string_view name_of() {
    constexpr const auto& d = Describe<T>::decl;
    if constexpr (kind_of<T>() == DeclKind::record)
        return d.options.name;
    else
        return d.name;
}

template <class T>
constexpr std::string_view doc_of() {
    constexpr const auto& d = Describe<T>::decl;
    if constexpr (kind_of<T>() == DeclKind::record)
        return d.options.doc_text;
    else
        return d.doc_text;
}

// Line and column also feed the identity hash, so moving a declaration within its source changes
// its `TypeIdentity`.
template <class T>
constexpr DeclLocation location_of() {
    constexpr const auto& d = Describe<T>::decl;
    if constexpr (kind_of<T>() == DeclKind::record)
        return d.options.location;
    else
        return d.location;
}

inline TypeDescription primitive(PrimitiveKind k) {
    TypeDescription d;
    d.kind = TypeDescription::Kind::primitive;
    d.primitive = k;
    return d;
}

inline TypeDescription wrap(TypeDescription::Kind kind, TypeDescription inner) {
    TypeDescription d;
    d.kind = kind;
    d.inner.push_back(std::move(inner));
    return d;
}

template <class T>
struct is_type_parameter : std::false_type {};
template <ParameterName N>
struct is_type_parameter<TypeParameter<N>> : std::true_type {};

// An instantiation of a generic type: its `Describe` names the generic form it is described as.
template <class T>
concept Generic = requires {
    typename Describe<T>::generic_form;
};

// Maps a type to itself unless its `Describe` names a generic form, so callers can apply it
// without checking first.
template <class T>
struct generic_form {
    using type = T;
};
template <Generic T>
struct generic_form<T> {
    using type = typename Describe<T>::generic_form;
};
template <class T>
using generic_form_t = typename generic_form<T>::type;

// A generic type's template arguments: described (an instantiation's), or named (its generic
// form's).
template <class T>
struct type_arguments;
// Matches templates whose parameters are all types. A template with a value parameter finds no
// definition here and fails to compile.
template <template <class...> class Template, class... A>
struct type_arguments<Template<A...>> {
    // Braced initialization runs left to right, so arguments are described, and their named types
    // registered, in template order.
    static std::vector<TypeDescription> described(TypeCollection& types) {
        return {describe_type<A>(types)...};
    }
    // Needs arguments with a static `name`, as a generic form's parameters have. An instantiation
    // over ordinary types can still use `described`, because a template's member function is
    // compiled when used.
    static std::vector<std::string_view> names() { return {A::name...}; }
};
}  // namespace detail

// Template arguments are not hashed. Instantiations whose declarations share a name and location
// therefore get one identity and share one slot in `definitions`.
template <class T>
constexpr TypeIdentity type_identity() {
    constexpr auto loc = detail::location_of<T>();
    return TypeIdentity{detail::name_of<T>(),
                        identity_hash(detail::name_of<T>(), loc.module, loc.line, loc.column)};
}

// The default argument is given here and must not be repeated at the definition below.
template <class T>
TypeDescription inline_description(TypeCollection& types,
                                   const std::vector<TypeDescription>& generic_arguments = {});
template <class T>
NamedTypeDescription named_description(TypeCollection& types);
template <class T>
TypeDescription named_definition(TypeCollection& types, TypeReference reference);

template <class T>
TypeReference own_reference() {
    return TypeReference{detail::name_of<T>(), type_identity<T>(), {}};
}

// The arguments passed in are ignored: a generic type's arguments are those it was instantiated
// with (ApiResult<Order> refers to `ApiResult<Order>`); any other type has none.
template <class T>
TypeDescription type_reference(TypeCollection& types, const std::vector<TypeDescription>& = {}) {
    TypeReference reference = own_reference<T>();
    // The generic form is excluded because its arguments are placeholders, not types in use.
    // Arguments are described before `named_definition` runs for T, so their definitions are
    // started first.
    if constexpr (detail::Generic<T> && !std::is_same_v<T, detail::generic_form_t<T>>)
        reference.generic_arguments = detail::type_arguments<T>::described(types);
    return named_definition<T>(types, std::move(reference));
}

// The description of a member's type.
template <class T>
TypeDescription describe_type(TypeCollection& types) {
    using detail::primitive;
    // Order matters in this chain: `bool` is an integral type and would otherwise come out as
    // `u8`, and `std::string` has the members that the list test looks for.
    if constexpr (std::is_same_v<T, bool>)
        return primitive(PrimitiveKind::boolean);
    else if constexpr (std::is_same_v<T, std::string>)
        return primitive(PrimitiveKind::text);
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
        // Integers are classed by size and sign, not by spelling: `std::uint16_t` has size 2 and
        // is unsigned, giving `u16`. `long` thus follows the platform. Plain `char` is kept out
        // and falls through to the later branches.
        constexpr bool s = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1)
            return primitive(s ? PrimitiveKind::i8 : PrimitiveKind::u8);
        else if constexpr (sizeof(T) == 2)
            return primitive(s ? PrimitiveKind::i16 : PrimitiveKind::u16);
        else if constexpr (sizeof(T) == 4)
            return primitive(s ? PrimitiveKind::i32 : PrimitiveKind::u32);
        else
            return primitive(s ? PrimitiveKind::i64 : PrimitiveKind::u64);
    } else if constexpr (std::is_same_v<T, float>)
        return primitive(PrimitiveKind::f32);
    else if constexpr (std::is_same_v<T, double>)
        return primitive(PrimitiveKind::f64);
    else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Unit>)
        return TypeDescription{};
    else if constexpr (detail::is_type_parameter<T>::value) {
        TypeDescription d;
        d.kind = TypeDescription::Kind::parameter;
        d.name = T::name;
        return d;
    } else if constexpr (detail::describe_is_optional<T>::value || detail::is_patch<T>::value)
        return detail::wrap(TypeDescription::Kind::nullable,
                            describe_type<typename T::value_type>(types));
    else if constexpr (requires {
                           typename T::key_type;
                           typename T::mapped_type;
                       }) {
        // Tested before lists, since standard maps also have `value_type` and `allocator_type`.
        // The key is described as text whatever `key_type` is: `std::map<int, double>` gives text
        // and `f64`. A `std::set` has no `mapped_type` and becomes a list.
        TypeDescription d;
        d.kind = TypeDescription::Kind::map;
        d.inner.push_back(primitive(PrimitiveKind::text));
        d.inner.push_back(describe_type<typename T::mapped_type>(types));
        return d;
    } else if constexpr (requires {
                             typename T::value_type;
                             typename T::allocator_type;
                         })
        return detail::wrap(TypeDescription::Kind::list,
                            describe_type<typename T::value_type>(types));
    else
        return type_reference<T>(types);
}

namespace detail {
// A member declared `.described_as(kind)`: the number inside (past `| null`) takes that kind.
inline void describe_primitive_as(TypeDescription& d, std::int8_t kind) {
    // A negative kind means no override was declared.
    if (kind < 0) return;
    TypeDescription* p = &d;
    while (p->kind == TypeDescription::Kind::nullable) p = &p->inner.front();
    // Lists, maps and references are left as they are: nullable `i64` takes the new kind inside
    // its nullable, but a list of `i64` does not change. The kind is cast unchecked, so it must be
    // a valid `PrimitiveKind`.
    if (p->kind == TypeDescription::Kind::primitive)
        p->primitive = static_cast<PrimitiveKind>(kind);
}

template <class Fd>
MemberDescription describe_field(TypeCollection& types, const Fd& f) {
    // `described_optional` has three states: negative derives the answer from `omit` or a patch
    // type, zero forces required, positive forces optional.
    MemberDescription m;
    using V = typename Fd::value_type;
    // A partial update's member may be left out: `name?: T | null`.
    m.optional =
        f.described_optional < 0 ? (f.omit || is_patch<V>::value) : f.described_optional > 0;
    m.flatten = f.flat;
    m.doc = f.doc_text;
    if constexpr (describe_is_optional<V>::value) {
        // With null ruled out, the optional's value type is described bare:
        // `std::optional<std::int32_t>` gives `i32`, not nullable `i32`. Whether the member may be
        // missing was settled separately above.
        if (!f.described_nullable) {
            m.inner.push_back(describe_type<typename V::value_type>(types));
            describe_primitive_as(m.inner.front(), f.described_primitive);
            return m;
        }
    }
    // A member codec that reads null as a value of its own (NaN for a float) says so with
    // `static constexpr bool described_nullable = true;`: the front end may then see null there.
    TypeDescription inner = describe_type<V>(types);
    describe_primitive_as(inner, f.described_primitive);
    // The outer test asks whether the codec has the flag at all, the inner one reads its value. A
    // codec without it adds no nullable.
    if constexpr (requires { Fd::codec_type::described_nullable; }) {
        if constexpr (Fd::codec_type::described_nullable)
            inner = wrap(TypeDescription::Kind::nullable, std::move(inner));
    }
    m.inner.push_back(std::move(inner));
    return m;
}

// Used inside `decltype` alone, so it needs no body. Passing a T* lets deduction find the
// `std::variant` that T is or derives from.
template <class... A>
std::variant<A...>* variant_base(std::variant<A...>*);

// The description of a declaration: a record, an enumeration or a tagged union.
template <class T>
TypeDescription describe_declaration(TypeCollection& types) {
    constexpr const auto& d = Describe<T>::decl;
    using D = std::remove_cvref_t<decltype(d)>;
    TypeDescription out;
    out.name = detail::name_of<T>();
    out.identity = type_identity<T>();
    // `names()` reads each argument's `name`, so a generic T must arrive here as its generic form,
    // which `inline_description` sees to.
    if constexpr (Generic<T>) out.generic_parameters = type_arguments<T>::names();
    if constexpr (detail::kind_of<T>() == detail::DeclKind::record) {
        out.kind = TypeDescription::Kind::record;
        // Each field has its own type, so a fold over indices replaces a loop. The comma fold runs
        // left to right and keeps members in declaration order.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr const auto& f = field_at<I>(d.fields);
                    using Fd = std::remove_cvref_t<decltype(f)>;
                    if constexpr (f.flat) {
                        // Expanded in place: the flattened record's own description.
                        types.push_inline(out.identity);
                        MemberDescription m;
                        m.flatten = true;
                        m.doc = f.doc_text;
                        m.inner.push_back(inline_description<typename Fd::value_type>(types));
                        types.pop_inline();
                        out.members.push_back(NamedMember{f.name, std::move(m)});
                    } else {
                        out.members.push_back(
                            NamedMember{f.name, detail::describe_field(types, f)});
                    }
                }(),
                ...);
        }
        (std::make_index_sequence<D::size>{});
    } else if constexpr (detail::kind_of<T>() == detail::DeclKind::map) {
        // `map_of` is never called; its return type alone supplies the shape. The result keeps T's
        // name and identity but takes the kind and inner types of that map.
        TypeDescription map = describe_type<decltype(map_of(std::declval<const T&>()))>(types);
        out.kind = map.kind;
        out.inner = std::move(map.inner);
    } else if constexpr (detail::kind_of<T>() == detail::DeclKind::enumeration) {
        out.kind = TypeDescription::Kind::enumeration;
        out.representation = EnumRepresentation::external;
        // Plain values carry no data, so `members_kind` stays `none`.
        for (const auto& v : d.values) {
            VariantDescription vd;
            vd.doc = v.doc_text;
            out.variants.push_back(NamedVariant{v.name, std::move(vd)});
        }
    } else {
        out.kind = TypeDescription::Kind::enumeration;
        // Any style other than adjacent is described as internal.
        out.representation = d.style == TagStyle::adjacent ? EnumRepresentation::adjacent
                                                           : EnumRepresentation::internal;
        out.tag = d.tag;
        out.content = d.content;
        using V = std::remove_pointer_t<decltype(detail::variant_base(static_cast<T*>(nullptr)))>;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    using A = std::variant_alternative_t<I, V>;
                    VariantDescription vd;
                    vd.doc = d.variant_doc_texts[I];
                    // This is an ordinary `if`, so both branches are compiled for every
                    // alternative, though one runs. Each alternative must therefore suit both
                    // `type_reference` and `inline_description`.
                    if (d.style == TagStyle::adjacent) {
                        vd.members_kind = VariantDescription::Members::unnamed;
                        MemberDescription m;
                        // The alternative stays a type of its own, registered in `types` and
                        // referred to as the variant's single unnamed member.
                        m.inner.push_back(type_reference<A>(types));
                        vd.unnamed.push_back(std::move(m));
                    } else {
                        vd.members_kind = VariantDescription::Members::named;
                        // The alternative's members are copied into the variant and its own name
                        // and identity dropped. This step does not register the alternative,
                        // though named types among its members are.
                        TypeDescription rec = inline_description<A>(types);
                        vd.named = std::move(rec.members);
                    }
                    // Names, doc texts and alternatives are paired by index, so the declaration
                    // must list variants in the order of the `std::variant`.
                    out.variants.push_back(NamedVariant{d.variants[I], std::move(vd)});
                }(),
                ...);
        }
        (std::make_index_sequence<std::variant_size_v<V>>{});
    }
    return out;
}
}  // namespace detail

// A generic type is described in its generic form, whichever instantiation is asked for; the
// arguments of an instantiation travel with the references to it (type_reference).
template <class T>
TypeDescription inline_description(TypeCollection& types, const std::vector<TypeDescription>&) {
    return detail::describe_declaration<detail::generic_form_t<T>>(types);
}

template <class T>
NamedTypeDescription named_description(TypeCollection& types) {
    constexpr auto loc = detail::location_of<T>();
    NamedTypeDescription n;
    n.name = detail::name_of<T>();
    n.doc = detail::doc_of<T>();
    n.identity = type_identity<T>();
    n.location =
        std::string(loc.file) + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column);
    n.inner = inline_description<T>(types);
    return n;
}

template <class T>
TypeDescription named_definition(TypeCollection& types, TypeReference reference) {
    const TypeIdentity id = type_identity<T>();
    // A placeholder counts as found, so a type still being built is referred to rather than built
    // again.
    if (types.definitions.find(id) == types.definitions.end()) {
        // Without this, a self-referring type would recurse without end. For a `Node` holding a
        // `std::vector<Node>`, the inner call finds the slot and yields a list of references to
        // `Node`.
        types.definitions.emplace(id, std::nullopt);  // placeholder while T is built
        NamedTypeDescription built = named_description<T>(types);
        // Nested calls may have added other entries meanwhile, so the slot is looked up again by
        // identity. Until this assignment it holds no value.
        types.definitions[id] = std::move(built);
    }
    TypeDescription r;
    r.kind = TypeDescription::Kind::reference;
    // Built even when the definition already existed, because the generic arguments belong to this
    // use and not to the shared definition.
    r.reference.push_back(std::move(reference));
    return r;
}

}  // namespace ozmira_shared::codec
