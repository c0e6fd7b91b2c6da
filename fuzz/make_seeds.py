#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the golden tables of the tests.

The JSON texts of the tests' tables (raw string literals that hold an object or an array) become
seed files in fuzz/corpus/<target>/, named by their content's hash, so a target starts from inputs
that reach deep into its reader. The binary targets take the byte frames of their tests' tables
(`frame({0x0A, 0x01, "a", repeat(0xFF, 9)})`) instead. Run it by hand after the tables change; the files are kept in the
repository and scripts/test uses them as they are.

    fuzz/make_seeds.py
"""
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "components" / "ozmira-shared" / "tests"
DESKTOP_TESTS = ROOT / "desktop" / "tests"

# target -> the test files whose tables feed it
SOURCES = {
    "codec_text": [TESTS / "codec/read_test.cpp", TESTS / "codec/action_test.cpp",
                   TESTS / "codec/member_codec_test.cpp", TESTS / "codec/api_error_test.cpp",
                   TESTS / "codec/text_as_tree_test.cpp"],
    "codec_value": [TESTS / "codec/read_test.cpp", TESTS / "codec/member_codec_test.cpp",
                    TESTS / "codec/write_test.cpp"],
    "records_payloads": [TESTS / "nats_payload/metadata_readers_test.cpp"],
    "wire_envelope": [TESTS / "wire/envelope_test.cpp", TESTS / "wire/ack_decode_test.cpp",
                      TESTS / "wire/ack_test.cpp",
                      DESKTOP_TESTS / "metadata_readers/metadata_replies_test.cpp"],
    "desktop_adapter_file": [DESKTOP_TESTS / "adapter_management/adapter_management_file_test.cpp",
                             DESKTOP_TESTS / "adapter_management/packaged_bundle_test.cpp"],
    "desktop_session_args": [DESKTOP_TESTS / "json_forms/login_connection_records_test.cpp",
                             DESKTOP_TESTS / "json_forms/adapter_management_records_test.cpp"],
    "desktop_window_records": [DESKTOP_TESTS / "dtos/window_records_test.cpp",
                               DESKTOP_TESTS / "dtos/window_shell_records_test.cpp",
                               DESKTOP_TESTS / "dtos/dockview_records_test.cpp",
                               DESKTOP_TESTS / "dtos/panel_state_records_test.cpp",
                               DESKTOP_TESTS / "dtos/linked_window_records_test.cpp",
                               DESKTOP_TESTS / "dtos/workspace_dto_test.cpp",
                               DESKTOP_TESTS / "dtos/panel_transfer_records_test.cpp"],
    "desktop_workspace_files": [DESKTOP_TESTS / "persistence/workspace_files_test.cpp",
                                DESKTOP_TESTS / "dtos/workspace_dto_test.cpp",
                                DESKTOP_TESTS / "hydration/workspace_meta_test.cpp",
                                DESKTOP_TESTS / "workspaces/workspace_files_test.cpp",
                                DESKTOP_TESTS / "workspaces/workspace_default_layout_test.cpp",
                                DESKTOP_TESTS / "window_caches/window_shell_cache_test.cpp",
                                DESKTOP_TESTS / "window_caches/linked_window_file_test.cpp"],
}

WORKER_TESTS = ROOT / "workers" / "tessaro" / "tests"

# text target -> the test files whose plain string literals (one seed each) feed it
TEXT_SOURCES = {
    "tessaro_cqg_contracts": sorted((WORKER_TESTS / "cqg_contracts").glob("*_test.cpp")),
}

# binary target -> the test files whose frame({...}) tables feed it
FRAME_SOURCES = {
    "tessaro_cqg_webapi": sorted((WORKER_TESTS / "cqg_webapi").glob("*_test.cpp")),
}


def _frame_items(text):
    """The top-level items of a frame({...}) list, comments dropped; None when it does not close."""
    items, depth, current, i = [], 0, "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            end = i + 1
            while text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            current += text[i:end + 1]
            i = end + 1
            continue
        if text.startswith("//", i):
            i = text.index("\n", i)
            continue
        if c in "({":
            depth += 1
        elif c in ")}":
            if depth == 0:
                items.append(current.strip())
                return [item for item in items if item]
            depth -= 1
        if c == "," and depth == 0:
            items.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    return None


def _frame_bytes(items):
    """The bytes of a frame's items, or None when one is not a plain byte, text or repeat."""
    out = bytearray()
    for item in items:
        if m := re.fullmatch(r"(0x[0-9A-Fa-f]+|\d+)", item):
            out.append(int(m.group(1), 0) & 0xFF)
        elif m := re.fullmatch(r'"((?:[^"\\]|\\.)*)"', item):
            out += m.group(1).encode("utf-8").decode("unicode_escape").encode("latin-1")
        elif m := re.fullmatch(r"repeat\((0x[0-9A-Fa-f]+|\d+),\s*(\d+)\)", item):
            out += bytes([int(m.group(1), 0) & 0xFF]) * int(m.group(2))
        else:
            return None
    return bytes(out)


def frame_literals(path):
    text = path.read_text(encoding="utf-8")
    for match in re.finditer(r"\bframe\(\{", text):
        items = _frame_items(text[match.end():])
        data = _frame_bytes(items) if items is not None else None
        if data:
            yield data


def extra_frames(target):
    """Frames the tables build in code: unknown groups nested to the limit and one past it."""
    if target == "tessaro_cqg_webapi":
        for levels in (100, 101):
            yield b"\x53" * levels + b"\x54" * levels


def ctp_order_seeds():
    """Native CTP order (224 bytes) and trade (208 bytes) records of the fuzz target's session
    (broker 9999, investor 00012345, day 20260105, SHFE ag2502), behind the byte that says which
    comes first: an order working, its fill, the order all traded, and broken variants."""
    import struct

    def i32(value):
        return struct.pack("<i", value)

    def common(size, extra):
        out = bytearray(size)
        for at, value in [(0, i32(1)), (4, b"9999"), (15, b"00012345"), (28, b"SHFE"),
                          (37, b"ag2502"), (118, b"20260105"), (127, b"42"), (140, b"  77")] + extra:
            out[at:at + len(value)] = value
        return bytes(out)

    def order(traded, status):
        return common(224, [(164, i32(3)), (168, i32(123456)), (176, i32(3)), (180, i32(traded)),
                            (184, i32(3 - traded)), (188, i32(0x31)), (192, i32(0x31)),
                            (196, i32(0x31)), (200, i32(status)), (204, i32(0x33)),
                            (208, i32(0x32)), (212, i32(0x33)), (216, struct.pack("<d", 5000.5))])

    def trade(trade_id, volume):
        return common(208, [(161, trade_id), (184, i32(0x31)), (188, i32(0x31)), (192, i32(0x31)),
                            (196, i32(volume)), (200, struct.pack("<d", 5000.5))])

    working, traded = order(0, 0x33), order(3, 0x30)
    yield b"\0" + working + trade(b"  901", 2) + traded + trade(b"  902", 1)
    yield b"\1" + trade(b"  901", 3) + working
    yield b"\0" + working + trade(b"  901", 4)
    yield b"\0" + order(2, 0x30)
    yield b"\0" + working[:223]


def ctp_payload_seeds():
    """Native CTP payloads of each record kind, sound and broken, built the way the bridge lays
    them out (little-endian integers, NUL-terminated texts at fixed offsets)."""
    import struct

    def record(size, fields):
        out = bytearray(size)
        for at, value in fields:
            out[at:at + len(value)] = value
        return bytes(out)

    def i32(value):
        return struct.pack("<i", value)

    error = record(248, [(0, i32(31)), (4, "资金不足".encode("utf-8"))])
    yield error
    yield record(248, [(0, i32(31)), (4, "资金不足".encode("gbk"))])
    yield record(248, [(0, i32(7)), (4, b"  ")])
    yield error[:247]
    yield record(36, [(0, i32(0)), (4, i32(1)), (8, i32(7)), (12, b"20260105"), (21, b"42")])
    yield record(36, [(12, b"2026O105"), (21, b"")])
    yield record(32, [(0, i32(1)), (4, b"9999"), (15, b"8001234"), (28, i32(1))])
    yield record(96, [(0, i32(1)), (4, b"9999"), (15, b"8001234"), (28, b"CNY"), (32, b"20260105"),
                      (48, struct.pack("<d", 1e6)), (56, struct.pack("<d", float("inf")))])
    position = record(224, [(0, i32(1)), (37, b"rb2605"), (144, i32(0x32)), (156, i32(3))])
    yield position * 3
    yield position * 2 + position[:223]
    yield record(576, [(0, i32(1)), (45, b"20260105"), (64, i32(0)), (72, "结算单".encode("gbk"))])
    yield b"20260105\0"
    yield b"a\tb\0"


def ctp_depth_seeds():
    """Depth records (328 bytes) of the depth mapping's table: sound, invalid figures, odd times,
    and a record cut short."""
    import struct

    def depth(exchange=b"SHFE", instrument=b"ag2501", day=b"20250102", time=b"09:30:01", ms=500,
              volume=120, last=5001.0, bids=(5000.0, 4999.0, 4998.0, 4997.0, 4996.0),
              bid_volumes=(1, 2, 3, 4, 5), interest=3000.0):
        out = bytearray(328)
        out[0:len(exchange)] = exchange
        out[9:9 + len(instrument)] = instrument
        out[90:98] = day
        out[99:107] = day
        out[108:108 + len(time)] = time
        out[120:128] = struct.pack("<ii", ms, volume)
        prices = (last, 4990.0, 0.0, 5010.0, 4980.0, 5500.0, 4500.0, 4995.0, 0.0, interest)
        out[128:208] = struct.pack("<10d", *prices)
        out[208:248] = struct.pack("<5d", *bids)
        out[248:288] = struct.pack("<5d", 5002.0, 5003.0, 5004.0, 5005.0, 5006.0)
        out[288:308] = struct.pack("<5i", *bid_volumes)
        out[308:328] = struct.pack("<5i", 6, 7, 8, 9, 10)
        return bytes(out)

    largest = 1.7976931348623157e308
    yield depth()
    yield depth(bids=(largest,) * 5)
    yield depth(bid_volumes=(0, 2, 3, 4, 5))
    yield depth(last=0.0, volume=-1, interest=-5.0)
    yield depth(last=3001.0000000004, interest=12345.9)
    yield depth(day=b"20250230", time=b"24:00:00", ms=1000)
    yield depth(time=b"9:30:01", ms=-1)
    yield depth(exchange=b"", ms=5)
    yield depth(last=9e99)
    yield depth()[:327]


STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def string_literals(path):
    for match in STRING.finditer(path.read_text(encoding="utf-8")):
        text = match.group(1)
        if text and not text.endswith((".hpp", ".h")):
            yield text.encode("utf-8").decode("unicode_escape").encode("latin-1")


RAW = re.compile(r'R"([^()\\\s]{0,16})\((.*?)\)\1"', re.S)


def json_literals(path):
    for match in RAW.finditer(path.read_text(encoding="utf-8")):
        text = match.group(2)
        if text.lstrip()[:1] in ("{", "["):
            yield text


def main():
    for target, files in SOURCES.items():
        folder = ROOT / "fuzz" / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        written = 0
        for path in files:
            for text in json_literals(path):
                data = text.encode("utf-8")
                digest = hashlib.sha1(data).hexdigest()[:12]
                (folder / f"table-{digest}.json").write_bytes(data)
                written += 1
        print(f"{target}: {written} seeds from {len(files)} tables")
    for target, files in TEXT_SOURCES.items():
        folder = ROOT / "fuzz" / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        seeds = sorted({data for path in files for data in string_literals(path)})
        for data in seeds:
            digest = hashlib.sha1(data).hexdigest()[:12]
            (folder / f"table-{digest}.txt").write_bytes(data)
        print(f"{target}: {len(seeds)} seeds from {len(files)} tables")
    folder = ROOT / "fuzz" / "corpus" / "tessaro_ctp_payloads"
    folder.mkdir(parents=True, exist_ok=True)
    seeds = list(ctp_payload_seeds())
    for data in seeds:
        (folder / f"table-{hashlib.sha1(data).hexdigest()[:12]}.bin").write_bytes(data)
    print(f"tessaro_ctp_payloads: {len(seeds)} seeds")
    folder = ROOT / "fuzz" / "corpus" / "tessaro_ctp_depth"
    folder.mkdir(parents=True, exist_ok=True)
    seeds = list(ctp_depth_seeds())
    for data in seeds:
        (folder / f"table-{hashlib.sha1(data).hexdigest()[:12]}.bin").write_bytes(data)
    print(f"tessaro_ctp_depth: {len(seeds)} seeds")
    folder = ROOT / "fuzz" / "corpus" / "tessaro_ctp_orders"
    folder.mkdir(parents=True, exist_ok=True)
    seeds = list(ctp_order_seeds())
    for data in seeds:
        (folder / f"table-{hashlib.sha1(data).hexdigest()[:12]}.bin").write_bytes(data)
    print(f"tessaro_ctp_orders: {len(seeds)} seeds")
    for target, files in FRAME_SOURCES.items():
        folder = ROOT / "fuzz" / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        written = 0
        frames = [data for path in files for data in frame_literals(path)] + list(extra_frames(target))
        for data in frames:
            digest = hashlib.sha1(data).hexdigest()[:12]
            (folder / f"table-{digest}.bin").write_bytes(data)
            written += 1
        print(f"{target}: {written} seeds from {len(files)} tables")


if __name__ == "__main__":
    main()
