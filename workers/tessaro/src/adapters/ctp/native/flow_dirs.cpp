#include "adapters/ctp/native/flow_dirs.hpp"

#include <sys/stat.h>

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

namespace {

// One non-recursive creation of `dir`, kept in `slot` once it exists (so that a failure after it
// removes it again), then made private to this user: the temporary folder is shared by every
// local user and the CTP libraries keep session data in these folders. The mode is set once more
// after the creation, since the process's umask may have narrowed it.
bool create_private_flow_dir(const fs::path& dir, fs::path& slot) {
    if (::mkdir(dir.c_str(), S_IRWXU) != 0) return false;
    slot = dir;
    return ::chmod(dir.c_str(), S_IRWXU) == 0;
}

}  // namespace

Result<CtpFlowDirs> CtpFlowDirs::create(const fs::path& temp_dir) {
    CtpFlowDirs dirs;
    auto unique = ozmira_shared::nats::new_request_id();
    if (!unique) return Err(ctp_error("nativeFailure"));
    const fs::path root = temp_dir / ("ozmira-ctp-" + *unique);
    if (!create_private_flow_dir(root, dirs.root_) ||
        !create_private_flow_dir(root / "trader", dirs.trader_) ||
        !create_private_flow_dir(root / "md", dirs.md_))
        return Err(ctp_error("nativeFailure"));  // dropping `dirs` removes what was made
    return dirs;
}

Result<CtpFlowDirs> CtpFlowDirs::create() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return Err(ctp_error("nativeFailure"));
    return create(temp);
}

}  // namespace tessaro::adapters::ctp::native
