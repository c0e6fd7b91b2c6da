"""The generator refuses a schema it cannot make sound code from, naming the file and line, and
writes nothing then; a good schema generates."""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

GENERATOR = Path(__file__).resolve().parent.parent / "cqg_webapi_gen.py"

HEADER = 'syntax = "proto2";\npackage t;\n'


class GeneratorRefusals(unittest.TestCase):
    def run_generator(self, files):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for name, text in files.items():
                path = Path(work) / name
                path.write_text(HEADER + textwrap.dedent(text), encoding="utf-8")
                paths.append(str(path))
            out = Path(work) / "out"
            done = subprocess.run([sys.executable, "-B", str(GENERATOR), "--out", str(out), "--namespace", "t",
                                   "--include-prefix", "p", *paths], capture_output=True, text=True)
            written = sorted(p.name for p in out.rglob("*")) if out.exists() else []
            return done, written

    def assert_refused(self, files, where, text):
        done, written = self.run_generator(files)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(where, done.stderr)
        self.assertIn(text, done.stderr)
        self.assertEqual(written, [])

    def test_refusals_name_file_and_line(self):
        cases = [
            ("unknown type", {"a.proto": """\
                message A {  // @server
                  optional Missing m = 1;
                }
                """}, "a.proto:4:", "unknown type Missing"),
            ("duplicate number", {"a.proto": """\
                message A {  // @both
                  optional int32 x = 1;
                  optional string y = 1;
                }
                """}, "a.proto:5:", "field y of A: field number 1 is already used by x (line 4)"),
            ("field 0", {"a.proto": """\
                message A {  // @client
                  optional int32 x = 0;
                }
                """}, "a.proto:4:", "field number 0 is outside"),
            ("type of a file not imported", {
                "a.proto": "message A {  // @server\n}\n",
                "b.proto": "message B {  // @server\n  optional A a = 1;\n}\n"},
             "b.proto:4:", "unknown type A"),
            ("no direction", {"a.proto": "message A {\n}\n"}, "a.proto:3:", "needs one direction"),
            ("direction mismatch", {"a.proto": """\
                message Inner {  // @client
                }
                message Outer {  // @server
                  optional Inner inner = 1;
                }
                """}, "a.proto:6:", "Inner is @client, Outer is @server"),
            ("packed on a string", {"a.proto": """\
                message A {  // @client
                  repeated string s = 1;  // @packed
                }
                """}, "a.proto:4:", "@packed needs a repeated number"),
            ("packed without the option protoc reads", {"a.proto": """\
                message A {  // @client
                  repeated uint32 n = 1;  // @packed
                }
                """}, "a.proto:4:", "@packed and [packed = true] go together"),
            ("the option without @packed", {"a.proto": """\
                message A {  // @client
                  repeated uint32 n = 1 [packed = true];
                }
                """}, "a.proto:4:", "@packed and [packed = true] go together"),
            ("required self", {"a.proto": """\
                message A {  // @both
                  required A a = 1;
                }
                """}, "a.proto:4:", "contain itself"),
            ("not proto2", {"a.proto": 'syntax = "proto3";\n'}, "a.proto:3:", "is not proto2"),
        ]
        for name, files, where, text in cases:
            with self.subTest(name):
                self.assert_refused(files, where, text)

    def test_good_schema_generates_every_file(self):
        done, written = self.run_generator({"a.proto": """\
            message A {  // @both
              optional A next = 1;
              required string type = 2;
            }
            """})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(written, ["a.cpp", "a.hpp", "a_json_testing.cpp", "a_json_testing.hpp", "a_testing.cpp",
                                   "a_testing.hpp", "message_checks_testing.cpp", "message_checks_testing.hpp",
                                   "p"])


if __name__ == "__main__":
    unittest.main()
