// The entry of the file save row.
#include "api/files_api/file_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {
namespace {

// Fits the raw row to save_file: the invocation arrives as one RawRequest, while save_file takes
// the bytes and the headers apart.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> save_file_request(
    platform::shell::AppHandle app, InvokingWindow window, RawRequest request) {
    // Bytes and headers are separate members, so moving one out leaves the other whole.
    co_return co_await files_api::save_file(std::move(app), std::move(window),
                                            std::move(request.bytes), std::move(request.headers));
}

}  // namespace

const CommandEntry entries::save_file = async_entry<&save_file_request>;

}  // namespace ozmira_halvo::api::register_
