"""Reads the CQG WebAPI schema: proto2 files, one message family each, with the annotations this
generator needs written as comments (protoc reads the same files unchanged).

A file holds `syntax = "proto2";`, a `package`, `import`s of the families whose messages it uses,
and messages of plain fields (`label type name = number;`). Annotations follow `//` on the same
line: on a message line its direction, @server (only decoded), @client (only encoded) or @both;
on a field line @varint32 (a 32-bit varint code of int32 or uint32), @packed (a repeated number
written packed; the field also carries `[packed = true]`, so protoc's code writes it alike), @implicit (an optional scalar without presence, written only when not zero) and
@secret (a string no text form shows). Anything else is refused with its file and line.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path

# Scalar types: the runtime's kind, the C++ type, its default initializer.
SCALARS = {
    "int32": ("Int32", "std::int32_t", " = 0"),
    "uint32": ("Uint32", "std::uint32_t", " = 0"),
    "int64": ("Int64", "std::int64_t", " = 0"),
    "uint64": ("Uint64", "std::uint64_t", " = 0"),
    "sint32": ("Sint32", "std::int32_t", " = 0"),
    "sint64": ("Sint64", "std::int64_t", " = 0"),
    "bool": ("Bool", "bool", " = false"),
    "double": ("Double", "double", " = 0.0"),
    "string": ("String", "std::string", ""),
    "bytes": ("Bytes", "std::vector<std::byte>", ""),
}
NUMERIC = {name for name in SCALARS if name not in ("string", "bytes")}
DIRECTIONS = ("server", "client", "both")
FIELD_ANNOTATIONS = ("varint32", "packed", "implicit", "secret")
MAX_FIELD_NUMBER = (1 << 29) - 1
RESERVED_NUMBERS = range(19000, 20000)

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
RE_SYNTAX = re.compile(r'^syntax\s*=\s*"([^"]*)"\s*;$')
RE_PACKAGE = re.compile(rf"^package\s+({IDENT}(?:\.{IDENT})*)\s*;$")
RE_IMPORT = re.compile(r'^import\s+"([^"]+)"\s*;$')
RE_MESSAGE = re.compile(rf"^message\s+({IDENT})\s*\{{$")
RE_FIELD = re.compile(rf"^(required|optional|repeated)\s+({IDENT})\s+({IDENT})\s*=\s*(\d+)"
                      r"\s*(\[\s*packed\s*=\s*true\s*\])?\s*;$")


class SchemaError(Exception):
    """A refusal: `path:line: text`."""

    def __init__(self, path, line, text):
        super().__init__(f"{path}:{line}: {text}")


@dataclass(eq=False)
class Field:
    label: str
    type: str
    name: str
    number: int
    line: int
    annotations: set = field(default_factory=set)
    packed_option: bool = False  # `[packed = true]`, which protoc reads
    message: "Message" = None  # the field's message type, when it is not a scalar

    @property
    def scalar(self):
        return self.message is None


@dataclass(eq=False)
class Message:
    name: str
    direction: str
    line: int
    family: "Family" = None
    fields: list = field(default_factory=list)

    @property
    def decodes(self):
        return self.direction in ("server", "both")

    @property
    def encodes(self):
        return self.direction in ("client", "both")


@dataclass(eq=False)
class Family:
    name: str
    path: Path
    package: str = ""
    imports: list = field(default_factory=list)  # (file name, line)
    messages: list = field(default_factory=list)


def _split_annotations(path, number, comment):
    words = comment.split()
    tags = [w[1:] for w in words if w.startswith("@")]
    if any(not w.startswith("@") for w in words) and tags:
        raise SchemaError(path, number, "an annotation comment holds only @words")
    return tags


def parse_file(path):
    path = Path(path)
    family = Family(name=path.stem, path=path)
    syntax_seen = False
    current = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        code, _, comment = raw.partition("//")
        code = code.strip()
        tags = _split_annotations(path, number, comment) if comment.strip().startswith("@") else []
        if not code:
            continue
        if current is None:
            if m := RE_SYNTAX.match(code):
                if m.group(1) != "proto2":
                    raise SchemaError(path, number, f'syntax "{m.group(1)}" is not proto2')
                syntax_seen = True
            elif m := RE_PACKAGE.match(code):
                family.package = m.group(1)
            elif m := RE_IMPORT.match(code):
                family.imports.append((m.group(1), number))
            elif m := RE_MESSAGE.match(code):
                if not syntax_seen:
                    raise SchemaError(path, number, 'the file must begin with syntax = "proto2";')
                directions = [t for t in tags if t in DIRECTIONS]
                if len(directions) != 1 or len(tags) != 1:
                    raise SchemaError(path, number, f"message {m.group(1)} needs one direction: "
                                      "@server, @client or @both")
                current = Message(name=m.group(1), direction=directions[0], line=number, family=family)
            else:
                raise SchemaError(path, number, f"not understood: {code}")
        elif code == "}":
            family.messages.append(current)
            current = None
        elif m := RE_FIELD.match(code):
            for tag in tags:
                if tag not in FIELD_ANNOTATIONS:
                    raise SchemaError(path, number, f"unknown annotation @{tag}")
            current.fields.append(Field(label=m.group(1), type=m.group(2), name=m.group(3),
                                        number=int(m.group(4)), line=number, annotations=set(tags),
                                        packed_option=m.group(5) is not None))
        else:
            raise SchemaError(path, number, f"not understood inside message {current.name}: {code}")
    if current is not None:
        raise SchemaError(path, current.line, f"message {current.name} is not closed")
    if not syntax_seen:
        raise SchemaError(path, 1, 'the file must begin with syntax = "proto2";')
    return family


def _check_message(family, message, visible):
    path = family.path
    numbers, names = {}, {}
    for f in message.fields:
        where = f"field {f.name} of {message.name}"
        if f.number == 0 or f.number > MAX_FIELD_NUMBER:
            raise SchemaError(path, f.line, f"{where}: field number {f.number} is outside 1 to {MAX_FIELD_NUMBER}")
        if f.number in RESERVED_NUMBERS:
            raise SchemaError(path, f.line, f"{where}: field numbers 19000 to 19999 are reserved")
        if f.number in numbers:
            raise SchemaError(path, f.line, f"{where}: field number {f.number} is already used by "
                              f"{numbers[f.number].name} (line {numbers[f.number].line})")
        if f.name in names:
            raise SchemaError(path, f.line, f"{where}: the name is already used (line {names[f.name].line})")
        numbers[f.number], names[f.name] = f, f
        if f.type not in SCALARS:
            target = visible.get(f.type)
            if target is None:
                raise SchemaError(path, f.line, f"{where}: unknown type {f.type}")
            if message.decodes and not target.decodes or message.encodes and not target.encodes:
                raise SchemaError(path, f.line, f"{where}: {f.type} is @{target.direction}, "
                                  f"{message.name} is @{message.direction}")
            f.message = target
        tags = f.annotations
        if "varint32" in tags and f.type not in ("int32", "uint32"):
            raise SchemaError(path, f.line, f"{where}: @varint32 needs int32 or uint32")
        if "packed" in tags and (f.label != "repeated" or f.type not in NUMERIC):
            raise SchemaError(path, f.line, f"{where}: @packed needs a repeated number")
        if ("packed" in tags) != f.packed_option:
            raise SchemaError(path, f.line, f"{where}: @packed and [packed = true] go together, so "
                              "protoc's code writes the same form")
        if "implicit" in tags and (f.label != "optional" or f.type not in SCALARS):
            raise SchemaError(path, f.line, f"{where}: @implicit needs an optional scalar")
        if "secret" in tags and f.type != "string":
            raise SchemaError(path, f.line, f"{where}: @secret needs a string")


def load(paths):
    """Parses and checks the files together; returns the families in the order given."""
    families = [parse_file(p) for p in paths]
    by_file = {fam.path.name: fam for fam in families}
    owner = {}
    for fam in families:
        for message in fam.messages:
            if message.name in owner:
                other = owner[message.name]
                raise SchemaError(fam.path, message.line, f"message {message.name} is already declared "
                                  f"in {other.family.path.name} (line {other.line})")
            owner[message.name] = message
    for fam in families:
        visible = {m.name: m for m in fam.messages}
        for name, line in fam.imports:
            if name not in by_file:
                raise SchemaError(fam.path, line, f"imported file {name} is not among the schema files")
            visible.update({m.name: m for m in by_file[name].messages})
        for message in fam.messages:
            _check_message(fam, message, visible)
    for fam in families:
        for message in fam.messages:
            _check_no_value_cycle(message)
    _check_no_import_cycle(families, by_file)
    return families


def _check_no_import_cycle(families, by_file):
    state = {}

    def visit(fam):
        state[fam.name] = "open"
        for name, line in fam.imports:
            other = by_file[name]
            if state.get(other.name) == "open":
                raise SchemaError(fam.path, line, f"importing {name} makes a cycle of imports")
            if other.name not in state:
                visit(other)
        state[fam.name] = "done"

    for fam in families:
        if fam.name not in state:
            visit(fam)


def _check_no_value_cycle(start):
    """A required message field is held by value: a loop of them could never be built."""
    def visit(message, trail):
        for f in message.fields:
            if f.message is not None and f.label == "required":
                if f.message is start:
                    raise SchemaError(message.family.path, f.line, f"required fields make {start.name} "
                                      "contain itself; make one optional")
                if f.message not in trail:
                    visit(f.message, trail | {f.message})
    visit(start, {start})
