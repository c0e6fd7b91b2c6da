// The JSON form of message values, for the test-only side: each message is an object whose members
// are its schema field names, lists are arrays, numbers are JSON numbers (a double may also be
// "inf", "-inf", "nan" or "nan:<its 16 hex digits>"), bytes are lower-case hex text. The CQG
// simulator reads its scenarios' server messages in this form and writes the client messages it
// received in it. Reading is strict: an unknown member or a value of the wrong type or range fails
// with its path.
#pragma once

#include <string>
#include <vector>

namespace tessaro::adapters::cqg::webapi::wire {

// Why a JSON value could not be read: what was wrong, and the members leading to it.
class JsonError {
public:
    // Sets the reason at the innermost value; returns false for the caller to return.
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    // Adds one more member (or list index) around the failing value; returns false.
    bool within(std::string member) {
        path_.push_back(std::move(member));
        return false;
    }
    // "<root>.<member>...: <why>", outermost first.
    std::string text(const std::string& root) const {
        std::string out = root;
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            if (!it->empty() && it->front() != '[') out += '.';
            out += *it;
        }
        return out + ": " + why_;
    }

private:
    std::string why_;
    std::vector<std::string> path_;  // innermost first
};

// How values are written. A log of what a client sent never shows a secret (a password): with
// `hide_secrets` such a field is written as "<hidden>" and `hid_secret` is set.
struct JsonWriting {
    bool hide_secrets = false;
    bool hid_secret = false;
};

}  // namespace tessaro::adapters::cqg::webapi::wire
