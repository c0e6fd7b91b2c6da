// A secret text of the CTP login (the password, the authentication code) in a buffer of its own
// that is overwritten with zeros before it is released, so that the secret does not linger in freed
// memory. A moved-from secret is empty; its buffer went with the move.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tessaro::adapters::ctp {

class CtpSecretText {
public:
    CtpSecretText() = default;
    explicit CtpSecretText(std::string_view text);
    CtpSecretText(const CtpSecretText& other) = default;
    CtpSecretText(CtpSecretText&& other) noexcept = default;
    CtpSecretText& operator=(const CtpSecretText& other);
    CtpSecretText& operator=(CtpSecretText&& other) noexcept;
    ~CtpSecretText();

    [[nodiscard]] std::string_view view() const noexcept;
    // Zero-terminated, for the bridge's calls.
    [[nodiscard]] const char* c_str() const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const CtpSecretText& a, const CtpSecretText& b) noexcept {
        return a.view() == b.view();
    }

private:
    void wipe() noexcept;

    std::vector<char> bytes_;  // the text and its terminating zero; empty for an empty secret
};

// Overwrites a text's bytes with zeros (for a secret held in a plain string, before it goes).
void wipe_ctp_secret(std::string& text) noexcept;

}  // namespace tessaro::adapters::ctp
