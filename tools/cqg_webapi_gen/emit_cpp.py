"""Writes the C++ of one message family: value types, decoders and encoders for the directions
the worker uses (the codec), and the opposite direction with equality and a test printer (the
test-only library)."""

from schema import SCALARS

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "constexpr", "continue", "decltype", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
    "operator", "or", "private", "protected", "public", "register", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
    "xor", "concept", "requires", "char8_t", "co_await", "co_return", "co_yield", "consteval",
    "constinit",
}
WIRE_VARINT, WIRE_64, WIRE_LEN = 0, 1, 2
KIND_WIRE = {"Double": WIRE_64, "String": WIRE_LEN, "Bytes": WIRE_LEN}


def member(f):
    return f.name + "_" if f.name in CPP_KEYWORDS else f.name


def error_name(f):
    # The name errors give a field; `type` is shown in its raw-identifier spelling.
    return "r#type" if f.name == "type" else f.name


def kind(f):
    return "wire::" + SCALARS[f.type][0]


def varint_len(value):
    n = 1
    while value >= 0x80:
        value >>= 7
        n += 1
    return n


def key_of(f):
    if f.message is not None or "packed" in f.annotations:
        wire = WIRE_LEN
    else:
        wire = KIND_WIRE.get(SCALARS[f.type][0], WIRE_VARINT)
    key = (f.number << 3) | wire
    return key, varint_len(key)


def cpp_type(f):
    if f.message is not None:
        base = f.message.name
        if f.label == "repeated":
            return f"std::vector<{base}>", ""
        if f.label == "optional":
            return f"wire::Box<{base}>", ""
        return base, ""
    base, init = SCALARS[f.type][1], SCALARS[f.type][2]
    if f.label == "repeated":
        return f"std::vector<{base}>", ""
    if f.label == "optional" and "implicit" not in f.annotations:
        return f"std::optional<{base}>", ""
    return base, init


def struct_order(messages):
    """File order, except that a message held by value comes before its holder."""
    done, order = set(), []

    def visit(m):
        if m.name in done:
            return
        done.add(m.name)
        for f in m.fields:
            if f.message is not None and f.label == "required" and f.message in messages:
                visit(f.message)
        order.append(m)

    for m in messages:
        visit(m)
    return order


def struct_text(m):
    lines = [f"struct {m.name} {{"]
    for f in m.fields:
        t, init = cpp_type(f)
        lines.append(f"    {t} {member(f)}{init};")
    lines.append("};")
    return "\n".join(lines)


def decl_decode(m):
    return (f"wire::Status merge_field({m.name}& message, std::uint32_t number, wire::WireType type,\n"
            f"                         wire::Reader& reader, int depth);")


def decl_encode(m):
    return (f"std::size_t encoded_len(const {m.name}& message) noexcept;\n"
            f"void encode(const {m.name}& message, wire::Writer& writer) noexcept;")


def def_decode(m):
    head = (f"wire::Status merge_field({m.name}& message, std::uint32_t number, wire::WireType type,\n"
            f"                         wire::Reader& reader, int depth) {{")
    if not m.fields:
        return head.replace(f"{m.name}& message", f"[[maybe_unused]] {m.name}& message") + \
            "\n    return wire::skip_field(type, number, reader, depth);\n}"
    out = [head, "    switch (number) {"]
    for f in m.fields:
        name = f"message.{member(f)}"
        if f.message is not None:
            if f.label == "repeated":
                call = f"wire::read_repeated_message(type, number, {name}, reader, depth)"
            elif f.label == "optional":
                call = f"wire::merge_nested(type, {name}.get_or_emplace(), reader, depth)"
            else:
                call = f"wire::merge_nested(type, {name}, reader, depth)"
        elif f.label == "repeated":
            call = f"wire::read_repeated<{kind(f)}>(type, reader, {name})"
        elif f.label == "optional" and "implicit" not in f.annotations:
            call = f"wire::read<{kind(f)}>(type, reader, {name}.emplace())"
        else:
            call = f"wire::read<{kind(f)}>(type, reader, {name})"
        out.append(f"        case {f.number}:")
        out.append(f'            return {call}.context("{m.name}", "{error_name(f)}");')
    out += ["        default:", "            return wire::skip_field(type, number, reader, depth);",
            "    }", "}"]
    return "\n".join(out)


def _present(f, name):
    """The condition under which an optional field is written, or None when it always is."""
    if f.label == "required" or f.label == "repeated":
        return None
    if "implicit" in f.annotations:
        if f.type == "bool":
            return name
        if f.type in ("string", "bytes"):
            return f"!{name}.empty()"
        if f.type == "double":
            return f"std::bit_cast<std::uint64_t>({name}) != 0"
        return f"{name} != 0"
    return name


def def_encode(m):
    len_lines, write_lines = [], []
    for f in m.fields:
        name = f"message.{member(f)}"
        key, key_len = key_of(f)
        cond = _present(f, name)
        value = f"*{name}" if cond == name else name
        if f.message is not None and f.label == "repeated":
            len_lines.append(f"    for (const auto& element : {name}) n += wire::message_len({key_len}, element);")
            write_lines.append(f"    for (const auto& element : {name}) wire::write_message(writer, {key:#04x}, element);")
            continue
        if f.message is not None:
            length = f"wire::message_len({key_len}, {value})"
            write = f"wire::write_message(writer, {key:#04x}, {value})"
        elif f.label == "repeated":
            how = "packed" if "packed" in f.annotations else "repeated"
            length = f"wire::{how}_len<{kind(f)}>({key_len}, {name})"
            write = f"wire::write_{how}<{kind(f)}>(writer, {key:#04x}, {name})"
        else:
            length = f"wire::field_len<{kind(f)}>({key_len}, {value})"
            write = f"wire::write<{kind(f)}>(writer, {key:#04x}, {value})"
        if cond is None:
            len_lines.append(f"    n += {length};")
            write_lines.append(f"    {write};")
        else:
            len_lines.append(f"    if ({cond}) n += {length};")
            write_lines.append(f"    if ({cond}) {write};")
    unused = "[[maybe_unused]] " if not m.fields else ""
    return "\n".join(
        [f"std::size_t encoded_len({unused}const {m.name}& message) noexcept {{", "    std::size_t n = 0;"]
        + len_lines + ["    return n;", "}", "",
                       f"void encode({unused}const {m.name}& message, {unused}wire::Writer& writer) noexcept {{"]
        + write_lines + ["}"])


def decl_testing(m):
    return (f"bool operator==(const {m.name}& a, const {m.name}& b);\n"
            f"void PrintTo(const {m.name}& message, std::ostream* out);\n"
            f"void fill_random({m.name}& message, wire::RandomSource& random, int depth);")


def def_fill(m):
    """A seeded random value: optional fields present half the time, lists of up to three,
    messages nested only while `depth` lasts."""
    unused = "[[maybe_unused]] " if not m.fields else ""
    out = [f"void fill_random({unused}{m.name}& message, {unused}wire::RandomSource& random, {unused}int depth) {{"]
    for f in m.fields:
        name = f"message.{member(f)}"
        if f.message is not None:
            if f.label == "repeated":
                out.append(f"    if (depth > 0) {{")
                out.append(f"        for (std::size_t i = random.below(3); i > 0; --i) "
                           f"fill_random({name}.emplace_back(), random, depth - 1);")
                out.append("    }")
            elif f.label == "optional":
                out.append(f"    if (depth > 0 && random.coin()) fill_random({name}.emplace(), random, depth - 1);")
            else:
                out.append(f"    fill_random({name}, random, depth - 1);")
        elif f.label == "repeated":
            out.append(f"    {name} = wire::random_list<{kind(f)}>(random);")
        elif f.label == "optional" and "implicit" not in f.annotations:
            out.append(f"    if (random.coin()) {name} = wire::random_value<{kind(f)}>(random);")
        else:
            out.append(f"    {name} = wire::random_value<{kind(f)}>(random);")
    out.append("}")
    return "\n".join(out)


def def_testing(m):
    if m.fields:
        terms = " &&\n           ".join(f"wire::same(a.{member(f)}, b.{member(f)})" for f in m.fields)
        eq = f"bool operator==(const {m.name}& a, const {m.name}& b) {{\n    return {terms};\n}}"
    else:
        eq = f"bool operator==(const {m.name}& /*a*/, const {m.name}& /*b*/) {{ return true; }}"
    lines = [f"void PrintTo(const {m.name}& message, std::ostream* out) {{"]
    if not m.fields:
        lines += [f'    (void)message;', f'    *out << "{m.name} {{}}";', "}"]
        return eq + "\n\n" + "\n".join(lines)
    lines.append(f'    *out << "{m.name} {{ ";')
    for i, f in enumerate(m.fields):
        sep = "" if i == 0 else ", "
        lines.append(f'    *out << "{sep}{f.name}: ";')
        how = "print_secret" if "secret" in f.annotations else "print_value"
        lines.append(f"    wire::{how}(*out, message.{member(f)});")
    lines += ['    *out << " }";', "}"]
    return eq + "\n\n" + "\n".join(lines)


def _namespace_open(ns):
    return f"namespace {ns} {{"


def family_files(fam, namespace, prefix):
    """{relative path: text} of the family's four files."""
    banner = f"// Generated by tools/cqg_webapi_gen from {fam.path.name}; do not edit.\n"
    decodes = [m for m in fam.messages if m.decodes]
    encodes = [m for m in fam.messages if m.encodes]
    imports = [name.rsplit(".", 1)[0] for name, _ in fam.imports]

    h = [banner, "#pragma once", "",
         "#include <cstddef>", "#include <cstdint>", "#include <optional>", "#include <string>",
         "#include <vector>", "",
         '#include "adapters/cqg/webapi/wire/box.hpp"',
         '#include "adapters/cqg/webapi/wire/reader.hpp"',
         '#include "adapters/cqg/webapi/wire/writer.hpp"']
    h += [f'#include "{prefix}/{i}.hpp"' for i in imports]
    h += ["", _namespace_open(namespace), ""]
    h += [f"struct {m.name};" for m in fam.messages] + [""]
    for m in struct_order(fam.messages):
        h += [struct_text(m), ""]
    for m in fam.messages:
        if m.decodes:
            h += [decl_decode(m)]
        if m.encodes:
            h += [decl_encode(m)]
    h += ["", f"}}  // namespace {namespace}", ""]

    c = [banner, f'#include "{prefix}/{fam.name}.hpp"', "", _namespace_open(namespace), ""]
    for m in decodes:
        c += [def_decode(m), ""]
    for m in encodes:
        c += [def_encode(m), ""]
    c += [f"}}  // namespace {namespace}", ""]

    th = [banner, "#pragma once", "", "#include <iosfwd>", "",
          f'#include "{prefix}/{fam.name}.hpp"', '#include "adapters/cqg/webapi/testing/random.hpp"']
    th += [f'#include "{prefix}/{i}_testing.hpp"' for i in imports]
    th += ["", "// The test-only side: the direction the worker never uses, equality and a test printer.",
           _namespace_open(namespace), ""]
    for m in fam.messages:
        if not m.decodes:
            th += [decl_decode(m)]
        if not m.encodes:
            th += [decl_encode(m)]
        th += [decl_testing(m)]
    th += ["", f"}}  // namespace {namespace}", ""]

    tc = [banner, f'#include "{prefix}/{fam.name}_testing.hpp"', "", "#include <ostream>", "",
          '#include "adapters/cqg/webapi/testing/equality.hpp"',
          '#include "adapters/cqg/webapi/testing/print.hpp"', "", _namespace_open(namespace), ""]
    for m in fam.messages:
        if not m.decodes:
            tc += [def_decode(m), ""]
        if not m.encodes:
            tc += [def_encode(m), ""]
        tc += [def_testing(m), "", def_fill(m), ""]
    tc += [f"}}  // namespace {namespace}", ""]

    return {
        f"{prefix}/{fam.name}.hpp": "\n".join(h),
        f"{prefix}/{fam.name}.cpp": "\n".join(c),
        f"{prefix}/{fam.name}_testing.hpp": "\n".join(th),
        f"{prefix}/{fam.name}_testing.cpp": "\n".join(tc),
    }


def checks_files(families, namespace, prefix):
    """{relative path: text} of the list of every message with its round-trip check."""
    banner = "// Generated by tools/cqg_webapi_gen from the schema files; do not edit.\n"
    h = [banner, "#pragma once", "", "#include <span>", "",
         '#include "adapters/cqg/webapi/testing/round_trip.hpp"', "", _namespace_open(namespace), "",
         "// Every message of the schema, by its full name, with its round trip through a peer.",
         "std::span<const wire::MessageCheck> all_message_checks();", "",
         f"}}  // namespace {namespace}", ""]
    c = [banner, f'#include "{prefix}/message_checks_testing.hpp"', "", "#include <array>", ""]
    c += [f'#include "{prefix}/{fam.name}_testing.hpp"' for fam in families]
    c += ["", _namespace_open(namespace), ""]
    entries = [f'    wire::MessageCheck{{"{fam.package}.{m.name}", &wire::check_round_trip<{m.name}>}},'
               for fam in families for m in fam.messages]
    c += [f"std::span<const wire::MessageCheck> all_message_checks() {{",
          f"    static const std::array<wire::MessageCheck, {len(entries)}> checks = {{"] + entries
    c += ["    };", "    return checks;", "}", "", f"}}  // namespace {namespace}", ""]
    return {f"{prefix}/message_checks_testing.hpp": "\n".join(h),
            f"{prefix}/message_checks_testing.cpp": "\n".join(c)}
