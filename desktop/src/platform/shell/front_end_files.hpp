// The front end's built files as the shells serve them: the file behind a request path, its
// content type, and the Content Security Policy every page gets.
//
// The program serves the files compiled into it (lib/app_context/front_end_assets); the shells'
// tests may serve a built "dist" folder instead. A request path can only reach files of the front
// end: "." and ".." segments, back slashes and NUL bytes are refused before anything is looked up.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_context/front_end_assets.hpp"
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
    explicit FrontEndFiles(std::shared_ptr<const lib::app_context::FrontendAssetProvider> assets)
        : assets_(std::move(assets)) {}

    // True when the folder holds the front end's entry page.
    bool available() const;

    // `path` is the path part of a request ("/", "/assets/index.js"), percent-encoded; "/" and
    // "" are the entry page.
    ozmira_shared::Result<FrontEndFile, FrontEndFileError> read(std::string_view path) const;
    // The SHA-256 source expressions of the compiled-in scripts (none for a folder).
    std::vector<std::string_view> script_hashes() const;

private:
    std::filesystem::path root_;
    std::shared_ptr<const lib::app_context::FrontendAssetProvider> assets_;
};

// The content type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view file_name);

// The policy of every page. `script_nonce` allows the inline scripts of that one response;
// The page may connect to its own origin and the release host (the build's); `extra_connect` adds
// a source (the headless shell's websocket);
// `script_hashes` are the compiled-in scripts' hashes, allowed beside the nonce.
std::string content_security_policy(std::optional<std::string_view> script_nonce = std::nullopt,
                                    std::optional<std::string_view> extra_connect = std::nullopt,
                                    const std::vector<std::string_view>& script_hashes = {});

// "%2F" and friends decoded; nothing when the text holds a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Inserts the scripts at the start of the page's <head>, so they run before its own scripts.
// Each becomes `<script nonce="...">` with "</script" and "<!--" inside it made harmless.
std::string inject_head_scripts(std::string_view page, const std::vector<std::string>& scripts,
                                std::string_view nonce);

}  // namespace ozmira_halvo::platform::shell
