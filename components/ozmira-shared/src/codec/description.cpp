/*
 * Turns type descriptions into TypeScript source text. typescript_export writes a whole
 * declaration, and typescript_shape writes the type expression after its equals sign, calling
 * itself for nested descriptions. Members and variants put their separator first and then their
 * lead, so a doc block lands directly above the name it documents. Apart from the inline stack at
 * the top, which aborts the process when it grows too deep, the functions keep no state and build
 * each result from their arguments.
 */
#include "ozmira_shared/codec/description.hpp"

#include <cstdio>
#include <cstdlib>

namespace ozmira_shared::codec {

void TypeCollection::push_inline(const TypeIdentity& id) {
    inline_stack.push_back(id);
    // Checked after the push, so a stack of exactly max_inline_depth entries is still accepted and
    // the next one aborts.
    if (inline_stack.size() > max_inline_depth) {
        // Only a type that flattens itself could get here; descriptions are built from constant
        // declarations, so this is a programming error that must not produce a partial file.
        std::fputs("Type recursion limit exceeded!\n", stderr);
        std::abort();
    }
}

namespace {

std::string doc_block(std::string_view doc) {
    std::string out = "/**\n";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = doc.find('\n', start);
        std::string_view line =
            doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Indentation goes, so a doc of "a", an empty line and "  b" gives " * a", " *" and " *
        // b"; the empty line gets no trailing blank.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        out += line.empty() ? " *" : " * ";
        out += line;
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += " */";
    return out;
}

// What stands before a member or variant: one blank, or its doc block on lines of its own.
std::string lead(std::string_view doc) {
    if (doc.empty()) return " ";
    return "\n" + doc_block(doc) + "\n";
}

std::string member_text(std::string_view name, const MemberDescription& m) {
    std::string out = lead(m.doc);
    out += name;
    // The question mark only says the key may be absent; a null value has to come from the
    // member's own shape, as in "note?: string | null".
    if (m.optional) out += '?';
    out += ": ";
    out += typescript_shape(m.inner.front());
    return out;
}

std::string members_text(const std::vector<NamedMember>& members, bool skip_flat) {
    std::string out;
    bool first = true;
    for (const auto& [name, m] : members) {
        if (skip_flat && m.flatten) continue;
        // The separator precedes every member but the first one written, not the first declared: a
        // skipped flattened member leaves no stray semicolon.
        if (!first) out += ';';
        first = false;
        out += member_text(name, m);
    }
    return out;
}

}  // namespace

std::string typescript_shape(const TypeDescription& d) {
    using K = TypeDescription::Kind;
    switch (d.kind) {
        case K::any:
            return "any";
        case K::primitive:
            switch (d.primitive) {
                case PrimitiveKind::text:
                    return "string";
                case PrimitiveKind::boolean:
                    return "boolean";
                default:
                    // Every number, 64-bit integers included: the page reads pushes and replies
                    // with JSON.parse, which gives plain numbers, so a `bigint` type would let
                    // `stamp + 1n` compile and throw when it runs. Integers above 2^53 lose
                    // exactness only in the page; the back end still writes every digit.
                    return "number";
            }
        case K::list: {
            const auto& e = d.inner.front();
            // In TypeScript [] binds tighter than |, so without parentheses "string | null[]"
            // would mean a string or an array of nulls.
            if (e.kind == K::nullable) return "(" + typescript_shape(e) + ")[]";
            return typescript_shape(e) + "[]";
        }
        case K::map:
            // Only the value type, inner[1], is written, since keys are strings in the text.
            // Partial makes a lookup possibly undefined, as a key may be missing.
            return "Partial<{ [key in string]: " + typescript_shape(d.inner[1]) + " }>";
        case K::nullable:
            return typescript_shape(d.inner.front()) + " | null";
        // Written by name, never expanded, so a type that refers to itself ends here.
        case K::reference: {
            const TypeReference& r = d.reference.front();
            std::string out(r.name);
            if (!r.generic_arguments.empty()) {
                out += '<';
                for (std::size_t i = 0; i < r.generic_arguments.size(); ++i) {
                    if (i) out += ", ";
                    out += typescript_shape(r.generic_arguments[i]);
                }
                out += '>';
            }
            return out;
        }
        case K::parameter:
            return std::string(d.name);
        case K::record: {
            std::string flat;
            for (const auto& [name, m] : d.members)
                if (m.flatten) flat = "(" + typescript_shape(m.inner.front()) + ") & ";
            return flat + "{" + members_text(d.members, true) + " }";
        }
        case K::enumeration: {
            std::string out;
            bool first = true;
            for (const auto& [name, v] : d.variants) {
                if (!first) out += " |";
                first = false;
                out += lead(v.doc);
                const std::string quoted = "\"" + std::string(name) + "\"";
                switch (d.representation) {
                    case EnumRepresentation::external:
                        out += quoted;
                        break;
                    case EnumRepresentation::adjacent:
                        out += "{ " + std::string(d.tag) + ": " + quoted + "; " +
                               std::string(d.content) + ": " +
                               typescript_shape(v.unnamed.front().inner.front()) + " }";
                        break;
                    case EnumRepresentation::internal: {
                        out += "{ " + std::string(d.tag) + ": " + quoted;
                        // The tag always comes first, so every member takes a semicolon: { kind:
                        // "open"; id: number }.
                        for (const auto& [mn, m] : v.named) out += ";" + member_text(mn, m);
                        out += " }";
                        break;
                    }
                }
            }
            return out;
        }
    }
    return "any";
}

std::string typescript_export(const NamedTypeDescription& d) {
    std::string out;
    if (!d.doc.empty()) out += doc_block(d.doc) + "\n";
    out += "export type ";
    out += d.name;
    const auto& parameters = d.inner.generic_parameters;
    if (!parameters.empty()) {
        out += '<';
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (i) out += ", ";
            out += parameters[i];
        }
        out += '>';
    }
    out += " =";
    // An enumeration's text already begins with a blank or a line break from its first variant's
    // lead; another blank would double it or trail after the equals sign.
    if (d.inner.kind != TypeDescription::Kind::enumeration) out += ' ';
    out += typescript_shape(d.inner);
    // No closing semicolon or line break is included.
    return out;
}

}  // namespace ozmira_shared::codec
