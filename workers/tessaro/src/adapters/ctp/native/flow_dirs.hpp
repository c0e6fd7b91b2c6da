// The flow folders of one native session: the CTP libraries keep their flow files there. A fresh
// folder "ozmira-ctp-<uuid>" under the system temporary folder, with "trader" and "md" inside.
// Dropping the record removes the three folders as far as they are empty; a folder the libraries
// left files in stays, and so does its parent.
#pragma once

#include <filesystem>

#include "main/result.hpp"

namespace tessaro::adapters::ctp::native {

class CtpFlowDirs {
public:
    CtpFlowDirs(CtpFlowDirs&& other) noexcept;
    CtpFlowDirs& operator=(CtpFlowDirs&&) = delete;
    CtpFlowDirs(const CtpFlowDirs&) = delete;
    ~CtpFlowDirs();

    const std::filesystem::path& root_dir() const { return root_; }
    const std::filesystem::path& trader_dir() const { return trader_; }
    const std::filesystem::path& md_dir() const { return md_; }

    // Creates the folders, each with one non-recursive creation (the temporary folder must exist);
    // a failure is CT0001.nativeFailure and leaves nothing it created behind.
    static Result<CtpFlowDirs> create(const std::filesystem::path& temp_dir);
    static Result<CtpFlowDirs> create();

private:
    CtpFlowDirs() = default;
    std::filesystem::path root_;
    std::filesystem::path trader_;
    std::filesystem::path md_;
};

}  // namespace tessaro::adapters::ctp::native
