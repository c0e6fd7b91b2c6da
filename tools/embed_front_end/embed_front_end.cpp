// embed_front_end: compiles the front end's build output into the desktop program.
//
//   embed_front_end assets <dist folder> <out.cpp> <out.bin> [quality]
//     Every file below the folder, Brotli-compressed (quality 11 unless named: the test builds take
//     a faster level) one after another into out.bin, and out.cpp: the path table sorted by path
//     (byte order, so the program finds a file by binary search without building an index), each
//     file's place in the blob, and the SHA-256 source expressions of the scripts
//     ("'sha256-<Base64>'"), ordered by upper-cased path. The blob is linked in with the
//     assembler's .incbin; its digest is written into out.cpp, so that a compiler cache never
//     reuses an object built from an older blob.
//   embed_front_end icon <16x16.png> <out.cpp>
//     The window icon as 1,024 bytes of RGBA, rows top to bottom.
//
// A build tool, never part of either program.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. Only a failed open is refused; an empty file
// gives an empty string, because the failbit its insertion sets on text is never looked at.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Written beside and moved, so that an interrupted run never leaves half a file for the build.
    const fs::path temporary = path.string() + ".part";
    {
        // The inner scope closes the stream before the rename below moves the file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open or write leaves the stream in a failed state, so this one test after the
        // flush covers opening, writing and flushing. On failure the old file at path is still
        // untouched.
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    // The temporary file sits in the same folder as its target, so this stays a rename within one
    // file system and replaces an earlier output.
    fs::rename(temporary, path);
}

std::string brotli(const std::string& plain, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    // size goes in as the room in out and comes back as the number of bytes written.
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                              reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        throw std::runtime_error("Brotli could not compress a file");
    }
    // The trim matters beyond memory: embed_assets takes the length of this string as the file's
    // stored size and as the start of the next one.
    out.resize(size);
    return out;
}

std::array<unsigned char, 32> sha256(const std::string& bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

// Each started group of 3 bytes gives 4 characters, padded with '='. A 32-byte digest gives 4 *
// (34 / 3) = 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
// terminator and is not counted in written.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string hex(const std::array<unsigned char, 32>& digest) {
    std::string out;
    char pair[3];
    for (unsigned char c : digest) {
        // Two digits for each byte, zero-padded (10 gives "0a"), so that the text is 64 characters
        // for every digest; the third place in pair is for the NUL.
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// A C++ string literal of any text (file paths may hold quotes or back slashes).
std::string literal(const std::string& text) {
    std::string out = "\"";
    char escaped[8];
    // Read as unsigned char, so that the bytes of a UTF-8 sequence compare as 0x80 and above and
    // take the octal branch instead of looking negative.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // An octal escape ends after three digits, so a digit that follows in the text cannot
            // be drawn into it, as it would be with a hexadecimal escape. Byte 0xC3 becomes \303.
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through unchanged.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return text;
}

// Reads all files into memory, then builds the blob and the table in one pass so that offsets and
// bytes cannot drift apart. A missing folder is not an error: the outputs are still written, with
// an empty table, and the result is 0.
int embed_assets(const fs::path& dist, const fs::path& out_cpp, const fs::path& out_bin,
                 int quality) {
    struct File {
        std::string path;
        std::string plain;
    };
    std::vector<File> files;
    if (fs::is_directory(dist)) {
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file()) continue;
            // Paths are kept from the folder down, with a leading slash and forward slashes:
            // dist/assets/a.js becomes /assets/a.js.
            files.push_back(
                {"/" + fs::relative(entry.path(), dist).generic_string(), read_file(entry.path())});
        }
    } else {
        std::cerr << "embed_front_end: no front end at " << dist
                  << " (build it first: npm run build); the program will have no pages\n";
    }
    // Directory iteration has no fixed order, so the sort also keeps the output the same for the
    // same files.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });

    std::string blob;
    std::ostringstream table;
    std::vector<std::pair<std::string, std::string>> scripts;  // upper-cased path, expression
    for (const File& file : files) {
        const std::string stored = brotli(file.plain, quality);
        // The offset is the blob's length before this file is appended, so this line must come
        // before the append. Files stored in 120 and 80 bytes get the entries 0, 120 and 120, 80.
        table << "    {" << literal(file.path) << ", " << blob.size() << "U, " << stored.size()
              << "U},\n";
        blob += stored;
        if (file.path.ends_with(".js")) {
            // The digest covers the uncompressed script, because a browser compares the hash with
            // the content it has decoded.
            const auto digest = sha256(file.plain);
            scripts.emplace_back(upper(file.path),
                                 "'sha256-" + base64(digest.data(), digest.size()) + "'");
        }
    }
    // This order can differ from the table's: '_' sorts before 'b' but after 'B', so /a_b.js comes
    // before /ab.js there and after it here. Being stable, the sort leaves paths that differ only
    // in case in the table's order.
    std::stable_sort(scripts.begin(), scripts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::ostringstream cpp;
    // The blob's path passes through literal twice, once for the assembler's string and once for
    // the C++ string around it. It is absolute, so that .incbin does not depend on the directory
    // the compiler runs in. The zero byte after the blob belongs to no table entry and keeps the
    // symbol on real storage when the blob is empty. The .previous directive returns to the
    // section the compiler was using.
    cpp << "// Generated by embed_front_end from " << dist.generic_string() << ": " << files.size()
        << " files, " << blob.size() << " bytes stored; blob SHA-256 " << hex(sha256(blob)) << ".\n"
        << "#include \"lib/app_context/front_end_assets.hpp\"\n\n"
        << "__asm__(\".section .rodata.ozm_front_end_blob,\\\"a\\\"\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".globl ozm_front_end_blob\\n\"\n"
        << "        \".hidden ozm_front_end_blob\\n\"\n"
        << "        \"ozm_front_end_blob:\\n\"\n"
        << "        \".incbin \" " << literal(literal(fs::absolute(out_bin).string()))
        << " \"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" const unsigned char ozm_front_end_blob[];\n\n"
        << "namespace ozmira_halvo::lib::app_context {\n"
        << "namespace {\n"
        << "constexpr FrontendAssetEntry kEmbeddedFiles[] = {\n"
        << table.str();
    // C++ has no arrays of length zero, so an empty table gets one placeholder; the span written
    // below takes its count from files.size(), which is 0, and leaves it out. The script hashes do
    // the same.
    if (files.empty()) cpp << "    {\"\", 0U, 0U},\n";
    cpp << "};\n"
        << "constexpr std::string_view kEmbeddedScriptHashes[] = {\n";
    for (const auto& [path, expression] : scripts) cpp << "    " << literal(expression) << ",\n";
    if (scripts.empty()) cpp << "    \"\",\n";
    cpp << "};\n"
        << "}  // namespace\n\n"
        << "FrontendAssetTable embedded_front_end() {\n"
        << "    return FrontendAssetTable{ozm_front_end_blob,\n"
        << "                              std::span(kEmbeddedFiles, " << files.size() << "),\n"
        << "                              std::span(kEmbeddedScriptHashes, " << scripts.size()
        << "),\n"
        << "                              {}};\n"
        << "}\n"
        << "}  // namespace ozmira_halvo::lib::app_context\n";
    // The blob goes first: if writing it fails, no new table is written with offsets into it.
    write_file(out_bin, blob);
    write_file(out_cpp, cpp.str());
    return 0;
}

// The icon's pixels: an 8-bit RGBA PNG, not interlaced (the program's own icon files).
std::vector<unsigned char> decode_rgba_png(const std::string& png, std::uint32_t& width,
                                           std::uint32_t& height) {
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 ||
        !std::equal(kSignature, kSignature + 8, png.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        throw std::runtime_error("not a PNG file");
    // Reads a big-endian number, as PNG stores them: 00 00 00 10 is 16. Each byte becomes unsigned
    // before it is widened, or a byte from 0x80 up could spread its sign over the higher bits.
    auto be32 = [&](std::size_t at) {
        if (at + 4 > png.size()) throw std::runtime_error("a truncated PNG file");
        return (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(png[at + 3])};
    };
    std::string compressed;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 +
    // length bytes. The 13-byte IHDR at 8 puts the next chunk at 33. The CRC is stepped over, not
    // compared.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = be32(at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) throw std::runtime_error("a truncated PNG chunk");
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            width = be32(at + 8);
            height = be32(at + 12);
            // Bit depth 8, colour type 6 (RGBA) and no interlacing: the row arithmetic below
            // relies on four bytes a pixel and on rows stored in order.
            if (data[8] != 8 || data[9] != 6 || data[12] != 0)
                throw std::runtime_error("the icon must be 8-bit RGBA, not interlaced");
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of a single zlib stream, cut anywhere, so they are joined
            // before decompression.
            compressed += data;
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t{width} * 4;
    // Every stored row starts with a filter byte. For 16x16 the stride is 64, raw takes 65 * 16 =
    // 1,040 bytes and the pixels 1,024.
    std::vector<unsigned char> raw((stride + 1) * height);
    uLongf raw_size = raw.size();
    // raw_size goes in as the room and comes out as the bytes produced; a stream that ends early
    // is refused too, since its last rows would be left as zeros.
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        raw_size != raw.size()) {
        throw std::runtime_error("the icon's image data does not decompress");
    }
    std::vector<unsigned char> pixels(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* in = &raw[y * (stride + 1) + 1];
        unsigned char* row = &pixels[y * stride];
        const unsigned char* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // The neighbours are the same channel of the pixel to the left (a), above (b) and
            // above left (c), taken from rows already rebuilt, not from the filtered input; so
            // rows and bytes must be processed in order. Outside the image they count as 0.
            const int a = x >= 4 ? row[x - 4] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= 4) ? up[x - 4] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // The sum is made in int, so it does not wrap: 200 and 100 give 150.
                    predicted = (a + b) / 2;
                    break;
                case 4: {
                    // The Paeth filter picks the neighbour nearest to a + b - c, with ties going
                    // to a, then b. For a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5
                    // and 0, so c is taken.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    throw std::runtime_error("an unknown PNG row filter");
            }
            // The cast keeps the sum modulo 256, as the filters require: 250 + 10 gives 4.
            row[x] = static_cast<unsigned char>(in[x] + predicted);
        }
    }
    return pixels;
}

int embed_icon(const fs::path& png, const fs::path& out_cpp) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto pixels = decode_rgba_png(read_file(png), width, height);
    // The generated array and the WindowIcon dimensions are fixed at 1,024 bytes and 16 by 16, so
    // any other size must stop here.
    if (width != 16 || height != 16) throw std::runtime_error("the window icon must be 16x16");
    std::ostringstream cpp;
    cpp << "// Generated by embed_front_end from " << png.filename().generic_string()
        << ": 16x16 RGBA.\n"
        << "#include \"lib/app_context/default_window_icon.hpp\"\n\n"
        << "namespace ozmira_halvo::lib::app_context {\n"
        << "namespace {\n"
        << "constexpr std::uint8_t kDefaultWindowIconPixels[1024] = {";
    // Sixteen values, or four pixels, a line. The conversion to unsigned makes the stream print a
    // number; an unsigned char would come out as a character.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        cpp << (i % 16 == 0 ? "\n    " : " ") << unsigned{pixels[i]} << ",";
    cpp << "\n};\n"
        << "}  // namespace\n\n"
        << "WindowIcon default_window_icon() {\n"
        << "    return WindowIcon{std::span(kDefaultWindowIconPixels), 16, 16};\n"
        << "}\n"
        << "}  // namespace ozmira_halvo::lib::app_context\n";
    write_file(out_cpp, cpp.str());
    return 0;
}

}  // namespace

// Exit status 0 means the outputs were written, 1 that an exception stopped the work, and 2 that
// the arguments fit neither form.
int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if ((args.size() == 4 || args.size() == 5) && args[0] == "assets") {
            int quality = BROTLI_MAX_QUALITY;
            if (args.size() == 5) {
                std::size_t used = 0;
                quality = std::stoi(args[4], &used);
                // std::stoi stops at the first character that is no digit, so "9x" would read as
                // 9; comparing used with the full length refuses it. Text with no number at all
                // makes std::stoi throw, which also ends in status 1.
                if (used != args[4].size() || quality < BROTLI_MIN_QUALITY ||
                    quality > BROTLI_MAX_QUALITY)
                    throw std::runtime_error("the Brotli quality is a whole number from 0 to 11");
            }
            return embed_assets(args[1], args[2], args[3], quality);
        }
        if (args.size() == 3 && args[0] == "icon") return embed_icon(args[1], args[2]);
        std::cerr << "usage: embed_front_end assets <dist> <out.cpp> <out.bin> [quality 0-11]\n"
                     "       embed_front_end icon <16x16.png> <out.cpp>\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "embed_front_end: " << error.what() << "\n";
        return 1;
    }
}
