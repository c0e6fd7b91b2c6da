#!/usr/bin/env python3
"""Generates the CQG WebAPI message code from the schema files.

    cqg_webapi_gen.py --out DIR --namespace NS --include-prefix PREFIX FILE.proto...

For each family FILE it writes PREFIX/FILE.hpp and .cpp (the value types, and merge_field for the
messages the worker decodes, encoded_len and encode for those it encodes) and PREFIX/FILE_testing.hpp
and .cpp (the opposite direction, equality, a test printer and seeded random values) under DIR,
PREFIX/FILE_json_testing.hpp and .cpp (the messages' JSON form, test-only too), and
PREFIX/message_checks_testing.hpp and .cpp (every message with its round trip through another
implementation); a file whose text is
unchanged is left alone, so a schema edit rebuilds only what it changes. A bad schema is refused
with its file and line and exit status 1.
"""

import argparse
import sys
from pathlib import Path

# The build runs this from the checkout: no bytecode cache is written beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import emit_cpp  # noqa: E402
import emit_json  # noqa: E402
import schema  # noqa: E402


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--include-prefix", required=True)
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args(argv)
    try:
        families = schema.load(args.files)
    except schema.SchemaError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    files = {}
    for fam in families:
        files.update(emit_cpp.family_files(fam, args.namespace, args.include_prefix))
        files.update(emit_json.family_files(fam, args.namespace, args.include_prefix))
    files.update(emit_cpp.checks_files(families, args.namespace, args.include_prefix))
    for relative, text in files.items():
        path = args.out / relative
        if path.exists() and path.read_text(encoding="utf-8") == text:
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
