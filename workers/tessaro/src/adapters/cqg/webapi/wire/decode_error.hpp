// The one error of decoding, and the status every decoding step returns.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::adapters::cqg::webapi::wire {

// Where a decode failed: the message and the field that held the bad bytes. The names are the
// schema's, static for the life of the program.
struct ContextPair {
    std::string_view message;
    std::string_view field;
    friend bool operator==(const ContextPair&, const ContextPair&) = default;
};

// A description and the (message, field) pairs the error passed on its way out, innermost first.
struct DecodeError {
    std::string description;
    std::vector<ContextPair> context;

    // "failed to decode Protobuf message: " then "Message.field: " for each pair, then the
    // description.
    [[nodiscard]] std::string render() const;
};

// Success, or the error of a failed step. Success is one null pointer, so the decoder's steps pass
// it back without cost; the error is built only on the way out of a failing frame.
class [[nodiscard]] Status {
public:
    Status() noexcept = default;

    [[nodiscard]] bool ok() const noexcept { return error_ == nullptr; }

    // Adds the pair of the field whose decoding returned this status, when it failed.
    Status context(std::string_view message, std::string_view field) && {
        if (error_) [[unlikely]]
            add_context(message, field);
        return std::move(*this);
    }

    // The error of a failed status; only to be called when !ok().
    DecodeError take_error() && { return std::move(*error_); }

    friend Status fail(std::string_view description);

private:
    void add_context(std::string_view message, std::string_view field);

    std::unique_ptr<DecodeError> error_;
};

// A failed status with this description and no pair yet.
[[nodiscard]] Status fail(std::string_view description);

}  // namespace tessaro::adapters::cqg::webapi::wire
