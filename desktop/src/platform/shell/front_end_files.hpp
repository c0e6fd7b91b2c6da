// The front end's built files as the shells serve them: the file behind a request path, its
// content type, and the Content Security Policy every page gets.
//
// Until the bundle is embedded in the program, the files come from the built "dist" folder in the
// program's resource folder. A request path can only reach files inside that folder: "." and ".."
// segments, back slashes and NUL bytes are refused before the file system is asked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {

struct FrontEndFile {
    std::string content;
    std::string content_type;
};

enum class FrontEndFileError : std::uint8_t { NotFound, Refused, Unreadable };

class FrontEndFiles {
public:
    explicit FrontEndFiles(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    // True when the folder holds the front end's entry page.
    bool available() const;

    // `path` is the path part of a request ("/", "/assets/index.js"), percent-encoded; "/" and
    // "" are the entry page.
    ozmira_shared::Result<FrontEndFile, FrontEndFileError> read(std::string_view path) const;

private:
    std::filesystem::path root_;
};

// The content type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view file_name);

// The policy of every page. `script_nonce` allows the inline scripts of that one response;
// `extra_connect` adds a source the page may connect to (the headless shell's websocket).
std::string content_security_policy(std::optional<std::string_view> script_nonce = std::nullopt,
                                    std::optional<std::string_view> extra_connect = std::nullopt);

// "%2F" and friends decoded; nothing when the text holds a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Inserts the scripts at the start of the page's <head>, so they run before its own scripts.
// Each becomes `<script nonce="...">` with "</script" and "<!--" inside it made harmless.
std::string inject_head_scripts(std::string_view page, const std::vector<std::string>& scripts,
                                std::string_view nonce);

}  // namespace ozmira_halvo::platform::shell
