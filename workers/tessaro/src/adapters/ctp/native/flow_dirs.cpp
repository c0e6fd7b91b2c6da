#include "adapters/ctp/native/flow_dirs.hpp"

#include <system_error>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/wire/envelope.hpp"

namespace tessaro::adapters::ctp::native {
namespace fs = std::filesystem;

CtpFlowDirs::CtpFlowDirs(CtpFlowDirs&& other) noexcept
    : root_(std::move(other.root_)), trader_(std::move(other.trader_)), md_(std::move(other.md_)) {
    other.root_.clear();
    other.trader_.clear();
    other.md_.clear();
}

CtpFlowDirs::~CtpFlowDirs() {
    std::error_code ignored;
    for (const fs::path* dir : {&trader_, &md_, &root_}) {
        if (!dir->empty()) fs::remove(*dir, ignored);  // removes only an empty folder
    }
}

Result<CtpFlowDirs> CtpFlowDirs::create(const fs::path& temp_dir) {
    CtpFlowDirs dirs;
    auto unique = ozmira_shared::nats::new_request_id();
    if (!unique) return Err(ctp_error("nativeFailure"));
    const fs::path root = temp_dir / ("ozmira-ctp-" + *unique);
    std::error_code ec;
    if (!fs::create_directory(root, ec) || ec) return Err(ctp_error("nativeFailure"));
    dirs.root_ = root;
    const fs::path trader = root / "trader";
    if (!fs::create_directory(trader, ec) || ec) return Err(ctp_error("nativeFailure"));
    dirs.trader_ = trader;
    const fs::path md = root / "md";
    if (!fs::create_directory(md, ec) || ec) return Err(ctp_error("nativeFailure"));
    dirs.md_ = md;
    return dirs;
}

Result<CtpFlowDirs> CtpFlowDirs::create() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return Err(ctp_error("nativeFailure"));
    return create(temp);
}

}  // namespace tessaro::adapters::ctp::native
