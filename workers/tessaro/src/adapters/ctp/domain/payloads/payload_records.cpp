#include "adapters/ctp/domain/payloads/payload_records.hpp"

namespace tessaro::adapters::ctp::domain::payloads {

Result<std::string> ctp_flow_dir_argument(const std::filesystem::path& dir) {
    std::string text = dir.string();
    text.push_back(std::filesystem::path::preferred_separator);
    if (text.find('\0') != std::string::npos) return Err(ctp_error("nativeFailure"));
    // The string's own terminator is the NUL the bridge reads up to; c_str() hands it over.
    return text;
}

}  // namespace tessaro::adapters::ctp::domain::payloads
