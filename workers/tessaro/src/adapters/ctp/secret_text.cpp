/*
 * Assignment and destruction both release a secret's buffer through wipe(), which has to run while
 * the vector still knows its size.
 */
#include "adapters/ctp/secret_text.hpp"

#include <string.h>  // explicit_bzero

#include <string>

namespace tessaro::adapters::ctp {

CtpSecretText::CtpSecretText(std::string_view text) {
    if (text.empty()) return;
    // Room for text and zero at once: a regrowth in push_back would leave an unwiped copy in freed
    // memory.
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
}

CtpSecretText& CtpSecretText::operator=(const CtpSecretText& other) {
    if (this != &other) {
        CtpSecretText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CtpSecretText& CtpSecretText::operator=(CtpSecretText&& other) noexcept {
    if (this != &other) {
        // Must precede the move, which releases the old buffer.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

CtpSecretText::~CtpSecretText() {
    wipe();
}

std::string_view CtpSecretText::view() const noexcept {
    return bytes_.empty() ? std::string_view{} : std::string_view(bytes_.data(), bytes_.size() - 1);
}

const char* CtpSecretText::c_str() const noexcept {
    return bytes_.empty() ? "" : bytes_.data();
}

void CtpSecretText::wipe() noexcept {
    // A plain memset just before release may be optimised away; explicit_bzero may not.
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

void wipe_ctp_secret(std::string& text) noexcept {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace tessaro::adapters::ctp
