/*
 * Converts a settings record as read, older members included, into the record that is written.
 * `from_compat` gathers the user names first, then takes over the base part and bounds the two
 * alert times.
 */
#include "infra/persistence/dtos/settings_file.hpp"

#include <algorithm>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/white_space.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::SettingsFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::SettingsFileCompat);

namespace ozmira_halvo::infra::persistence::dtos {

namespace {
std::string trimmed(std::string_view text) {
    return std::string(ozmira_shared::utils::white_space::trim_white_space(text));
}
}  // namespace

std::vector<std::string> migrate_remembered_login_usernames(const SettingsFileCompat& read) {
    std::vector<std::string> names;
    // A list with entries wins even when all of them trim to nothing; the older single name is
    // then ignored.
    if (!read.remembered_login_usernames.empty()) {
        for (const auto& name : read.remembered_login_usernames) {
            std::string clean = trimmed(name);
            // Compared after trimming, with letter case: " ann", "ann", "Ann" leaves "ann", "Ann"
            // in first-seen order.
            if (clean.empty() || std::find(names.begin(), names.end(), clean) != names.end())
                continue;
            names.push_back(std::move(clean));
        }
        return names;
    }
    // `remember_login_username` alone carries no name over.
    if ((read.remember_login_credentials || read.remember_login_password) &&
        read.remembered_login_username) {
        std::string clean = trimmed(*read.remembered_login_username);
        if (!clean.empty()) names.push_back(std::move(clean));
    }
    return names;
}

SettingsFile SettingsFile::from_compat(SettingsFileCompat read) {
    // Must precede the move below, which takes the list out of `read`.
    std::vector<std::string> names = migrate_remembered_login_usernames(read);
    SettingsFile file = std::move(static_cast<SettingsFile&>(read));
    // For example, 0 becomes 1 and 90000 becomes 60000.
    file.order_alert_timeout_ms = std::clamp<std::uint64_t>(file.order_alert_timeout_ms, 1, 60000);
    file.order_alert_sound_repeat_interval_ms =
        std::clamp<std::uint64_t>(file.order_alert_sound_repeat_interval_ms, 1000, 300000);
    file.remembered_login_usernames = std::move(names);
    return file;
}

}  // namespace ozmira_halvo::infra::persistence::dtos
