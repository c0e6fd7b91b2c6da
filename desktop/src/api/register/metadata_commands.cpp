// The entries of the catalogue's rows.
#include "api/metadata_api/halvo_contract_api.hpp"
#include "api/metadata_api/metadata_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

namespace {

// The page's source channel as the preload's report: a notice that cannot be written or
// delivered is dropped, and the preload goes on.
boost::asio::awaitable<ozmira_shared::Result<domain::metadata_dm::MetadataSnapshot>>
get_metadata_snapshot_with_channel(
    platform::shell::AppHandle app,
    std::optional<domain::metadata_dm::ProductMetadataRequest> request,
    std::optional<Channel<domain::metadata_dm::MetadataSnapshot>> source) {
    // Stays default-constructed when the page gives no channel, whether the member is missing or
    // null, and is handed on like that, so the preload must accept a report with nothing behind
    // it.
    services::metadata_services::MetadataSourceReport report;
    if (source) {
        // The channel is moved into the closure, which then owns it. A reference to source would
        // not do if the report were kept longer than this coroutine's frame.
        report = [channel =
                      std::move(*source)](const domain::metadata_dm::MetadataSnapshot& notice) {
            (void)channel.send(notice);
        };
    }
    // The moves empty app, request and report, so none of them may be used below this call.
    auto preload =
        metadata_api::get_metadata_snapshot(std::move(app), std::move(request), std::move(report));
    // An awaitable of Boost.Asio can be moved but not copied, so a named one has to be moved into
    // co_await, and it can be awaited once.
    co_return co_await std::move(preload);
}

}  // namespace

const CommandEntry entries::get_contract_list = async_entry<&metadata_api::get_contract_list>;
// Binds the wrapper, since the API function takes a report to call where the page sends a channel.
const CommandEntry entries::get_metadata_snapshot =
    async_entry<&get_metadata_snapshot_with_channel>;
const CommandEntry entries::search_contracts = async_entry<&metadata_api::search_contracts>;
const CommandEntry entries::get_halvo_contract_catalog =
    async_entry<&metadata_api::get_halvo_contract_catalog>;
const CommandEntry entries::mutate_halvo_contract =
    async_entry<&metadata_api::mutate_halvo_contract>;
const CommandEntry entries::mutate_halvo_product = async_entry<&metadata_api::mutate_halvo_product>;

}  // namespace ozmira_halvo::api::register_
