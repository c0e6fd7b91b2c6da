// The codecs of declared records, enumerations and tagged unions, built from their declarations.
//
// Include this in the one source file of a record module that compiles the module's codecs:
//
//     #include "quote.hpp"                       // Describe<Quote> and OZMIRA_CODEC_EXTERN(Quote)
//     #include "ozmira_shared/codec/codec.hpp"
//     OZMIRA_CODEC_INSTANTIATE(Quote);
//
// Everywhere else, api.hpp is enough to read and write a Quote. A generic record (NatsAck<T>) is
// compiled where it is used, in a file that includes this header, unless one source file
// instantiates it for a given T. See docs/codec.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/detail/runtime.hpp"

namespace ozmira_shared::codec {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// "Absent" for a member left out when absent: no value, or an empty list, map or text.
template <class T>
bool is_absent(const T& v) {
    if constexpr (is_optional<T>::value)
        return !v.has_value();
    else if constexpr (is_patch<T>::value)
        return v.is_absent();
    else if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

template <std::size_t K>
struct Names {
    std::array<std::string_view, K> names{};
    constexpr NameList list() const { return NameList{names.data(), K}; }
};

template <class T, DeclKind K = kind_of<T>()>
struct Described;

// The keys the records R... read when flattened (a void entry stands for none), in one list.
template <class R>
constexpr std::size_t taken_count() {
    if constexpr (std::is_void_v<R>)
        return 0;
    else
        return Described<R>::take_count;
}
template <class... R>
struct TakenBy {
    static constexpr std::size_t count = (std::size_t{0} + ... + taken_count<R>());
    template <class One>
    static constexpr void append(Names<count>& out, std::size_t& k) {
        if constexpr (!std::is_void_v<One>)
            for (auto n : Described<One>::taken.names) out.names[k++] = n;
    }
    static constexpr Names<count> names = [] {
        Names<count> out;
        [[maybe_unused]] std::size_t k = 0;
        (append<R>(out, k), ...);
        return out;
    }();
};

// What the record reader reads of F itself: only the built-in codec's types (a member codec of
// its own is always called).
template <class F>
constexpr Plain plain_of() {
    if constexpr (std::is_same_v<F, std::string>)
        return Plain::text;
    else if constexpr (std::is_same_v<F, bool>)
        return Plain::flag;
    else if constexpr (std::is_same_v<F, double>)
        return Plain::f64;
    else if constexpr (std::is_same_v<F, std::int32_t>)
        return Plain::i32;
    else if constexpr (std::is_same_v<F, std::int64_t>)
        return Plain::i64;
    else if constexpr (std::is_same_v<F, std::uint32_t>)
        return Plain::u32;
    else if constexpr (std::is_same_v<F, std::uint64_t>)
        return Plain::u64;
    else if constexpr (std::is_same_v<F, std::optional<std::string>>)
        return Plain::optional_text;
    else if constexpr (std::is_same_v<F, std::optional<bool>>)
        return Plain::optional_flag;
    else if constexpr (std::is_same_v<F, std::optional<double>>)
        return Plain::optional_f64;
    else if constexpr (std::is_same_v<F, std::optional<std::int32_t>>)
        return Plain::optional_i32;
    else if constexpr (std::is_same_v<F, std::optional<std::int64_t>>)
        return Plain::optional_i64;
    else if constexpr (std::is_same_v<F, std::optional<std::uint32_t>>)
        return Plain::optional_u32;
    else if constexpr (std::is_same_v<F, std::optional<std::uint64_t>>)
        return Plain::optional_u64;
    else
        return Plain::none;
}

// The ops of values of type F read and written with codec C.
template <class C, class F>
struct ValueOpsOf {
    // A record member that is present is read whole: it starts from its own type's defaults, not
    // from whatever the enclosing record's defaults put there, so a member the sender leaves out
    // of it takes the nested record's default.
    static F& fresh(void* v) {
        F& f = *static_cast<F*>(v);
        if constexpr (declared_record<F>() && std::is_same_v<C, Codec<F>>) f = F{};
        return f;
    }
    static bool read_text(TextReader& r, void* v) { return C::read(r, fresh(v)); }
    static bool read_tree(TreeReader& t, const Value& x, void* v) {
        return C::read(t, x, fresh(v));
    }
    static void write_text(TextWriter& w, const void* v) { C::write(w, *static_cast<const F*>(v)); }
    static Value to_value(TreeWriter& w, const void* v) {
        return C::to_value(w, *static_cast<const F*>(v));
    }
    static bool absent(const void* v) { return is_absent(*static_cast<const F*>(v)); }
    static bool read_members(TreeReader& t, const Value& object, void* v, bool flattened) {
        return Codec<F>::read_members(t, object, *static_cast<F*>(v), flattened);
    }
    static void write_members(TextWriter& w, const void* v, bool& first) {
        Codec<F>::write_members(w, *static_cast<const F*>(v), first);
    }
    static void add_members(TreeWriter& w, Value& object, const void* v) {
        Codec<F>::add_members(w, object, *static_cast<const F*>(v));
    }
    static void collect_members(TextWriter& w, const void* v, OrderedMembers& out) {
        Codec<F>::collect_members(w, *static_cast<const F*>(v), out);
    }
    static constexpr ValueOps ops = [] {
        ValueOps o{&read_text,  &read_tree,
                   &write_text, &to_value,
                   &absent,     nullptr,
                   nullptr,     nullptr,
                   nullptr,     std::is_same_v<C, Codec<F>> ? plain_of<F>() : Plain::none};
        if constexpr (flattenable<F>()) {
            o.read_members = &read_members;
            o.write_members = &write_members;
            o.add_members = &add_members;
            o.collect_members = &collect_members;
        }
        return o;
    }();
};

// ---- records

template <class T>
struct Described<T, DeclKind::record> {
    static constexpr const auto& decl = Describe<T>::decl;
    static constexpr std::size_t N = std::remove_cvref_t<decltype(decl)>::size;
    template <std::size_t I>
    using FieldAt = std::remove_cvref_t<decltype(field_at<I>(decl.fields))>;
    template <std::size_t I>
    using ValueAt = typename FieldAt<I>::value_type;
    template <std::size_t I>
    using CodecAt = typename FieldAt<I>::codec_type;

    static_assert(N < 4096, "a record of this size is not a record");

    template <std::size_t I>
    static void* at(void* record) {
        return &(static_cast<T*>(record)->*(field_at<I>(decl.fields).ptr));
    }
    template <std::size_t I>
    static constexpr MemberDesc member() {
        constexpr const auto& f = field_at<I>(decl.fields);
        // A partial update's member may always be missing and is left out when absent.
        constexpr bool patch = is_patch<ValueAt<I>>::value;
        return MemberDesc{f.name,
                          f.alias_name,
                          !f.has_default && !f.flat && !is_optional<ValueAt<I>>::value && !patch,
                          f.has_default || patch,
                          f.flat,
                          f.omit || patch,
                          &at<I>,
                          &ValueOpsOf<CodecAt<I>, ValueAt<I>>::ops};
    }
    template <std::size_t... I>
    static constexpr std::array<MemberDesc, N> member_table(std::index_sequence<I...>) {
        return {member<I>()...};
    }
    static constexpr std::array<MemberDesc, N> members =
        member_table(std::make_index_sequence<N>{});

    static_assert(
        [] {
            for (const auto& m : members)
                for (std::string_view n : {m.name, m.alias})
                    for (char c : n)
                        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
                            return false;
            return true;
        }(),
        "member names are written and matched without escaping");

    static constexpr std::size_t listed_count = [] {
        std::size_t n = 0;
        for (const auto& m : members) n += m.flat ? 0 : 1;
        return n;
    }();
    static constexpr Names<listed_count> listed = [] {
        Names<listed_count> l;
        std::size_t k = 0;
        for (const auto& m : members)
            if (!m.flat) l.names[k++] = m.name;
        return l;
    }();

    // The keys this record's flattened members read: held back while the text is read.
    template <std::size_t... I>
    static auto held_by(std::index_sequence<I...>)
        -> TakenBy<std::conditional_t<field_at<I>(decl.fields).flat, ValueAt<I>, void>...>;
    using Held = decltype(held_by(std::make_index_sequence<N>{}));
    static constexpr std::size_t held_count = Held::count;
    static constexpr const Names<held_count>& held = Held::names;

    // The keys this record reads when it is flattened: its names and aliases, and the keys of
    // its own flattened members.
    static constexpr std::size_t take_count = [] {
        std::size_t n = held_count;
        for (const auto& m : members) n += m.flat ? 0 : (m.alias.empty() ? 1 : 2);
        return n;
    }();
    static constexpr Names<take_count> taken = [] {
        Names<take_count> out;
        std::size_t k = 0;
        for (const auto& m : members) {
            if (m.flat) continue;
            out.names[k++] = m.name;
            if (!m.alias.empty()) out.names[k++] = m.alias;
        }
        for (auto n : held.names) out.names[k++] = n;
        return out;
    }();

    static constexpr RecordDesc desc{decl.options.wire_name,
                                     members.data(),
                                     N,
                                     listed.list(),
                                     held.list(),
                                     decl.options.deny_unknown,
                                     decl.options.object_only,
                                     [] {
                                         for (const auto& m : members)
                                             if (m.flat) return true;
                                         return false;
                                     }(),
                                     [] {
                                         for (const auto& m : members)
                                             if (!m.alias.empty()) return true;
                                         return false;
                                     }(),
                                     [] {
                                         std::uint64_t bits = 0;
                                         constexpr std::size_t flagged = N < 64 ? N : 64;
                                         for (std::size_t i = 0; i < flagged; ++i)
                                             if (members[i].required) bits |= std::uint64_t{1} << i;
                                         return bits;
                                     }()};

    static std::string expecting() { return record_expecting(desc); }
    static bool read(TextReader& r, T& out) { return read_record(r, desc, &out); }
    static bool read(TreeReader& t, const Value& v, T& out) {
        return read_record(t, desc, v, &out);
    }
    static void write(TextWriter& w, const T& v) { write_record(w, desc, &v); }
    static Value to_value(TreeWriter& w, const T& v) { return record_to_value(w, desc, &v); }
};

// ---- unit enumerations: written as the wire name; read from the name or {"<name>": null}

template <class E>
struct Described<E, DeclKind::enumeration> {
    static constexpr const auto& decl = Describe<E>::decl;
    static constexpr std::size_t N = std::tuple_size_v<decltype(decl.values)>;
    using U = std::underlying_type_t<E>;

    static constexpr std::array<std::string_view, N> names = [] {
        std::array<std::string_view, N> a{};
        for (std::size_t i = 0; i < N; ++i) a[i] = decl.values[i].name;
        return a;
    }();
    static std::uint64_t bits(E v) {
        return static_cast<std::uint64_t>(
            static_cast<std::conditional_t<std::is_signed_v<U>, std::int64_t, std::uint64_t>>(
                static_cast<U>(v)));
    }
    static constexpr std::array<std::uint64_t, N> values = [] {
        std::array<std::uint64_t, N> a{};
        for (std::size_t i = 0; i < N; ++i)
            a[i] = static_cast<std::uint64_t>(
                static_cast<std::conditional_t<std::is_signed_v<U>, std::int64_t, std::uint64_t>>(
                    static_cast<U>(decl.values[i].value)));
        return a;
    }();
    static constexpr EnumDesc desc{decl.name, names.data(), values.data(), N, std::is_signed_v<U>};

    static std::string expecting() { return "enum " + std::string(decl.name); }
    static bool read(TextReader& r, E& out) {
        std::size_t i = 0;
        if (!read_enum(r, desc, i)) return false;
        out = decl.values[i].value;
        return true;
    }
    static bool read(TreeReader& t, const Value& v, E& out) {
        std::size_t i = 0;
        if (!read_enum(t, desc, v, i)) return false;
        out = decl.values[i].value;
        return true;
    }
    static void write(TextWriter& w, E v) { write_enum(w, desc, bits(v)); }
    static Value to_value(TreeWriter& w, E v) { return enum_to_value(w, desc, bits(v)); }
};

// ---- tagged unions over a std::variant (or a type derived from one)

template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) {
    return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
    return v;
}

template <class T>
struct Described<T, DeclKind::tagged> {
    static constexpr const auto& decl = Describe<T>::decl;
    static constexpr std::size_t N = std::tuple_size_v<decltype(decl.variants)>;
    using V = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;
    static_assert(std::variant_size_v<V> == N, "one wire name per alternative");
    template <std::size_t I>
    using Alt = std::variant_alternative_t<I, V>;

    template <std::size_t I>
    static bool read_text(TextReader& r, void* out) {
        return Codec<Alt<I>>::read(r, as_variant(*static_cast<T*>(out)).template emplace<I>());
    }
    template <std::size_t I>
    static bool read_tree(TreeReader& t, const Value& v, void* out) {
        return Codec<Alt<I>>::read(t, v, as_variant(*static_cast<T*>(out)).template emplace<I>());
    }
    // An internally tagged alternative's members, the tag already taken out: they are all its
    // own (such a union is never flattened), so one that refuses unknown members refuses here.
    template <std::size_t I>
    static bool read_members(TreeReader& t, const Value& object, void* out) {
        if constexpr (declared_record<Alt<I>>())
            return Codec<Alt<I>>::read_members(
                t, object, as_variant(*static_cast<T*>(out)).template emplace<I>(), false);
        else
            return false;  // adjacently tagged: never called
    }
    template <std::size_t I>
    static void write_payload(TextWriter& w, const void* value, bool& first) {
        const auto& alt = std::get<I>(as_variant(*static_cast<const T*>(value)));
        if constexpr (decl.style == TagStyle::adjacent) {
            w.key(first, decl.content);
            Codec<Alt<I>>::write(w, alt);
        } else {
            Codec<Alt<I>>::write_members(w, alt, first);
        }
    }
    template <std::size_t I>
    static void add_payload(TreeWriter& w, Value& object, const void* value) {
        const auto& alt = std::get<I>(as_variant(*static_cast<const T*>(value)));
        if constexpr (decl.style == TagStyle::adjacent)
            object.push_member(std::string(decl.content), Codec<Alt<I>>::to_value(w, alt));
        else
            Codec<Alt<I>>::add_members(w, object, alt);
    }
    template <std::size_t I>
    static void write_alt(TextWriter& w, const void* alt) {
        Codec<Alt<I>>::write(w, *static_cast<const Alt<I>*>(alt));
    }
    template <std::size_t I>
    static void collect_payload(TextWriter& w, const void* value, OrderedMembers& out) {
        const auto& alt = std::get<I>(as_variant(*static_cast<const T*>(value)));
        if constexpr (decl.style == TagStyle::adjacent)
            out.add(OrderedMember{decl.content, &write_alt<I>, &alt});
        else
            Codec<Alt<I>>::collect_members(w, alt, out);
    }
    static std::size_t index(const void* value) {
        const auto i = as_variant(*static_cast<const T*>(value)).index();
        return i == std::variant_npos ? N : i;
    }
    template <std::size_t... I>
    static constexpr std::array<AltDesc, N> alt_table(std::index_sequence<I...>) {
        return {AltDesc{&read_text<I>, &read_tree<I>, &read_members<I>, &write_payload<I>,
                        &add_payload<I>, &collect_payload<I>}...};
    }
    static constexpr std::array<AltDesc, N> alts = alt_table(std::make_index_sequence<N>{});

    // The keys some alternative reads, held back while the text is read (an internally tagged
    // union's members, or a payload before its tag); every other member is skipped. An
    // alternative that refuses unknown members must see every member, so then nothing is skipped.
    template <class A>
    static constexpr bool skips_unknown() {
        if constexpr (declared_record<A>())
            return !Describe<A>::decl.options.deny_unknown;
        else
            return false;
    }
    template <std::size_t... I>
    static constexpr bool all_records(std::index_sequence<I...>) {
        return (skips_unknown<Alt<I>>() && ...);
    }
    static constexpr bool filter_held = all_records(std::make_index_sequence<N>{});
    template <std::size_t... I>
    static auto held_by(std::index_sequence<I...>)
        -> TakenBy<std::conditional_t<filter_held, Alt<I>, void>...>;
    using Held = decltype(held_by(std::make_index_sequence<N>{}));
    static constexpr const Names<Held::count>& held = Held::names;

    static constexpr TaggedDesc desc{decl.name,
                                     decl.style == TagStyle::internal,
                                     decl.tag,
                                     decl.content,
                                     decl.variants.data(),
                                     N,
                                     alts.data(),
                                     &index,
                                     held.list(),
                                     filter_held};

    // Flattened (adjacently tagged only): the tag and content members stand in the enclosing
    // record, so those two keys are what the record holds back for it.
    static constexpr std::size_t take_count = decl.style == TagStyle::adjacent ? 2 : 0;
    static constexpr Names<take_count> taken = [] {
        Names<take_count> out;
        if constexpr (take_count == 2) out.names = {decl.tag, decl.content};
        return out;
    }();

    static std::string expecting() { return tagged_expecting(desc); }
    static bool read(TextReader& r, T& out) { return read_tagged(r, desc, &out); }
    static bool read(TreeReader& t, const Value& v, T& out) {
        return read_tagged(t, desc, v, &out);
    }
    static void write(TextWriter& w, const T& v) { write_tagged(w, desc, &v); }
    static Value to_value(TreeWriter& w, const T& v) { return tagged_to_value(w, desc, &v); }
};

// ---- named maps: the map they derive from, read and written as it is

template <class T>
struct Described<T, DeclKind::map> {
    using M = decltype(map_of(std::declval<const T&>()));

    static std::string expecting() { return Codec<M>::expecting(); }
    static bool read(TextReader& r, T& out) { return Codec<M>::read(r, static_cast<M&>(out)); }
    static bool read(TreeReader& t, const Value& v, T& out) {
        return Codec<M>::read(t, v, static_cast<M&>(out));
    }
    static void write(TextWriter& w, const T& v) { Codec<M>::write(w, static_cast<const M&>(v)); }
    static Value to_value(TreeWriter& w, const T& v) {
        return Codec<M>::to_value(w, static_cast<const M&>(v));
    }
};

}  // namespace detail

// ---- the declared codec's members (declare.hpp), compiled where OZMIRA_CODEC_INSTANTIATE stands

template <Declared T>
std::string Codec<T>::expecting() {
    return detail::Described<T>::expecting();
}
template <Declared T>
bool Codec<T>::read(detail::TextReader& r, T& out) {
    return detail::Described<T>::read(r, out);
}
template <Declared T>
bool Codec<T>::read(detail::TreeReader& t, const Value& v, T& out) {
    return detail::Described<T>::read(t, v, out);
}
template <Declared T>
void Codec<T>::write(detail::TextWriter& w, const T& v) {
    detail::Described<T>::write(w, v);
}
template <Declared T>
Value Codec<T>::to_value(detail::TreeWriter& w, const T& v) {
    return detail::Described<T>::to_value(w, v);
}
template <Declared T>
bool Codec<T>::read_members(detail::TreeReader& t, const Value& object, T& out, bool flattened) {
    if constexpr (detail::declared_record<T>())
        return detail::read_record_members(t, detail::Described<T>::desc, object, &out, flattened);
    else if constexpr (detail::declared_adjacent<T>())
        return detail::read_tagged(t, detail::Described<T>::desc, object, &out);
    else
        return false;  // only records and adjacently tagged unions are flattened, only records
                       // internally tagged (checked at the declaration)
}
template <Declared T>
void Codec<T>::write_members(detail::TextWriter& w, const T& v, bool& first) {
    if constexpr (detail::declared_record<T>())
        detail::write_record_members(w, detail::Described<T>::desc, &v, first);
    else if constexpr (detail::declared_adjacent<T>())
        detail::write_tagged_members(w, detail::Described<T>::desc, &v, first);
}
template <Declared T>
void Codec<T>::collect_members(detail::TextWriter& w, const T& v, detail::OrderedMembers& out) {
    if constexpr (detail::declared_record<T>())
        detail::collect_record_members(w, detail::Described<T>::desc, &v, out);
    else if constexpr (detail::declared_adjacent<T>())
        detail::collect_tagged_members(w, detail::Described<T>::desc, &v, out);
}
template <Declared T>
void Codec<T>::add_members(detail::TreeWriter& w, Value& object, const T& v) {
    if constexpr (detail::declared_record<T>())
        detail::add_record_members(w, detail::Described<T>::desc, object, &v);
    else if constexpr (detail::declared_adjacent<T>())
        detail::add_tagged_members(w, detail::Described<T>::desc, object, &v);
}

}  // namespace ozmira_shared::codec
