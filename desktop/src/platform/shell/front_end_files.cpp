#include "platform/shell/front_end_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "lib/app_context/app_configuration.hpp"

namespace ozmira_halvo::platform::shell {
namespace fs = std::filesystem;
using ozmira_shared::Err;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to,
                        bool case_insensitive) {
    std::string haystack = case_insensitive ? lower(text) : text;
    const std::string needle = case_insensitive ? lower(from) : std::string(from);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const auto found = haystack.find(needle, at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        out.append(to);
        at = found + needle.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

bool FrontEndFiles::available() const {
    if (assets_) return assets_->fetch("/index.html").has_value();
    std::error_code ec;
    return fs::is_regular_file(root_ / "index.html", ec);
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

ozmira_shared::Result<FrontEndFile, FrontEndFileError> FrontEndFiles::read(
    std::string_view path) const {
    auto decoded = percent_decode(path);
    if (!decoded) return Err(FrontEndFileError::Refused);
    std::vector<std::string> segments;
    std::size_t at = 0;
    while (at <= decoded->size()) {
        const auto slash = decoded->find('/', at);
        const std::string segment =
            decoded->substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos) {
            return Err(FrontEndFileError::Refused);
        }
        if (!segment.empty()) segments.push_back(segment);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (segments.empty()) segments.emplace_back("index.html");

    if (assets_) {
        std::string joined;
        for (const auto& segment : segments) joined += "/" + segment;
        auto content = assets_->fetch(joined);
        if (!content) return Err(FrontEndFileError::NotFound);
        return FrontEndFile{std::move(*content), std::string(content_type_for(segments.back()))};
    }
    if (root_.empty()) return Err(FrontEndFileError::NotFound);
    fs::path file = root_;
    for (const auto& segment : segments) file /= segment;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Err(errno == ENOENT || errno == ENOTDIR ? FrontEndFileError::NotFound
                                                       : FrontEndFileError::Unreadable);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Err(FrontEndFileError::NotFound);
    }
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(filled);
    return FrontEndFile{std::move(content), std::string(content_type_for(segments.back()))};
}

std::vector<std::string_view> FrontEndFiles::script_hashes() const {
    if (!assets_) return {};
    return {assets_->table().script_hashes.begin(), assets_->table().script_hashes.end()};
}

std::string_view content_type_for(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = lower(file_name.substr(dot + 1));
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [ext, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::string content_security_policy(std::optional<std::string_view> script_nonce,
                                    std::optional<std::string_view> extra_connect,
                                    const std::vector<std::string_view>& script_hashes) {
    // Scripts only from the program's own files (WebAssembly compiled from them too); the
    // component library sets inline styles, so styles may be inline.
    std::string policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
    if (script_nonce) policy += " 'nonce-" + std::string(*script_nonce) + "'";
    for (std::string_view hash : script_hashes) policy += " " + std::string(hash);
    policy +=
        "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
        "media-src 'self' blob:";
    // The release host, for the one request a page makes itself: the release history, read
    // directly when the back end's fetch of it failed.
    policy += "; connect-src 'self' https://" + std::string(lib::app_context::built_release_host());
    if (extra_connect) policy += " " + std::string(*extra_connect);
    policy +=
        "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
        "frame-ancestors 'none'";
    return policy;
}

std::string inject_head_scripts(std::string_view page, const std::vector<std::string>& scripts,
                                std::string_view nonce) {
    std::string block;
    for (const auto& script : scripts) {
        std::string safe = replace_all(script, "</script", "<\\/script", true);
        safe = replace_all(std::move(safe), "<!--", "<\\!--", false);
        block += "<script nonce=\"" + std::string(nonce) + "\">" + safe + "</script>\n";
    }
    const std::string lowered = lower(page);
    auto head = lowered.find("<head");
    std::size_t insert_at = 0;
    if (head != std::string::npos) {
        const auto end = lowered.find('>', head);
        insert_at = end == std::string::npos ? page.size() : end + 1;
    }
    std::string out(page.substr(0, insert_at));
    out += "\n";
    out += block;
    out.append(page.substr(insert_at));
    return out;
}

}  // namespace ozmira_halvo::platform::shell
