/*
 * Holds the settings values behind one lock and converts them between three shapes: the values in
 * memory, the file record and the settings sent to windows. A record coming in passes through the
 * value rules before the lock is taken, and the finished values then replace the old ones in one
 * step. Edits are prepared on a private copy of the live state, which yields a complete new
 * record; the live state changes only when such a record is handed to `commit`. A setting must
 * therefore be carried by both record conversions, or it falls back to its default on the next
 * edit.
 */
#include "state/settings_state/settings_state.hpp"

#include <algorithm>
#include <limits>

#include "ozmira_shared/codec/patch.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::settings_state {

namespace {

// The names compared here are ASCII, and the only characters whose full Unicode lower-case
// mapping is ASCII are A-Z and the Kelvin sign (U+212A, to "k"); every other character lower-cases
// to something that is not ASCII. So folding those and keeping everything else compares exactly as
// full lower-casing would.
std::string fold_for_names(std::string_view text) {
    // The Kelvin sign's three UTF-8 bytes. They matter because "dark" contains a 'k': "DAR"
    // followed by that sign folds to "dark".
    constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, kKelvin.size()) == kKelvin) {
            out += 'k';
            // Skips two bytes here, and the loop's own step skips the third.
            i += kKelvin.size() - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Upper-case digits are not accepted; `normalize_text_color` lower-cases the text before it asks.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Normalised copies of a file record's values.
SettingsValues values_of_record(const SettingsFile& record) {
    SettingsValues values;
    values.theme = parse_theme(record.theme);
    // A language name that is not recognised becomes English, so a record with an unknown name
    // still loads.
    values.language = parse_language(record.language).value_or(general_dm::Language::en);
    values.app_env = record.app_env;
    values.network = record.network;
    values.ui_scale = clamp_scale(record.ui_scale);
    values.text_scale = clamp_scale(record.text_scale);
    values.ui_density = record.ui_density;
    values.market_price_flash_enabled = record.market_price_flash_enabled;
    values.hide_strategy_contract_prefix = record.hide_strategy_contract_prefix;
    values.text_color_primary = normalize_text_color(record.text_color_primary);
    values.text_color_secondary = normalize_text_color(record.text_color_secondary);
    values.text_color_table = normalize_text_color(record.text_color_table);
    auto& close = values.close_actions;
    close.confirm_close_actions = record.confirm_close_actions;
    close.confirm_order_add_actions = record.confirm_order_add_actions;
    close.confirm_order_amend_actions = record.confirm_order_amend_actions;
    close.confirm_order_cancel_actions = record.confirm_order_cancel_actions;
    // The numeric limits are applied again on every load, so a value edited by hand in the file is
    // brought into range: a time-out of 0 becomes 1, and 90000 becomes 60000.
    close.order_alert_timeout_ms = clamp_order_alert_timeout_ms(record.order_alert_timeout_ms);
    close.order_alert_sound_enabled = record.order_alert_sound_enabled;
    close.order_alert_sound_repeat_enabled = record.order_alert_sound_repeat_enabled;
    close.order_alert_sound_repeat_interval_ms =
        clamp_order_alert_sound_repeat_interval_ms(record.order_alert_sound_repeat_interval_ms);
    close.auto_link_popup_windows = record.auto_link_popup_windows;
    values.monitor_history_retention_days =
        retention_days_or_default(record.monitor_history_retention_days);
    values.remembered_login_usernames = record.remembered_login_usernames;
    return values;
}

// The inverse of `values_of_record` for normalised values: the names written here are ones that
// `parse_theme` and `parse_language` read back to the same value, and the ranges are already met,
// so a round trip loses nothing.
SettingsFile record_of_values(const SettingsValues& values) {
    SettingsFile file;
    file.theme = values.theme == general_dm::Theme::dark ? "dark" : "light";
    file.language = values.language == general_dm::Language::zh ? "zh" : "en";
    // Taken anew on each call, so two records of the same values can still differ in their
    // timestamps.
    file.timestamps = infra::persistence::dtos::Timestamps::now();
    file.app_env = values.app_env;
    file.network = values.network;
    file.ui_scale = values.ui_scale;
    file.text_scale = values.text_scale;
    file.ui_density = values.ui_density;
    file.market_price_flash_enabled = values.market_price_flash_enabled;
    file.hide_strategy_contract_prefix = values.hide_strategy_contract_prefix;
    file.text_color_primary = values.text_color_primary;
    file.text_color_secondary = values.text_color_secondary;
    file.text_color_table = values.text_color_table;
    const auto& close = values.close_actions;
    file.confirm_close_actions = close.confirm_close_actions;
    file.confirm_order_add_actions = close.confirm_order_add_actions;
    file.confirm_order_amend_actions = close.confirm_order_amend_actions;
    file.confirm_order_cancel_actions = close.confirm_order_cancel_actions;
    file.order_alert_timeout_ms = close.order_alert_timeout_ms;
    file.order_alert_sound_enabled = close.order_alert_sound_enabled;
    file.order_alert_sound_repeat_enabled = close.order_alert_sound_repeat_enabled;
    file.order_alert_sound_repeat_interval_ms = close.order_alert_sound_repeat_interval_ms;
    file.auto_link_popup_windows = close.auto_link_popup_windows;
    file.monitor_history_retention_days = values.monitor_history_retention_days;
    file.remembered_login_usernames = values.remembered_login_usernames;
    return file;
}

// Takes no lock itself: callers pass either a snapshot or `values_` while holding the lock. A
// field not copied here would reach the windows as its default.
dtos::general_dtos::BootstrapAppSettings bootstrap_of_values(const SettingsValues& values) {
    dtos::general_dtos::BootstrapAppSettings settings;
    settings.theme = values.theme;
    settings.language = values.language;
    settings.app_env = values.app_env;
    settings.network = values.network;
    settings.ui_scale = values.ui_scale;
    settings.text_scale = values.text_scale;
    settings.ui_density = values.ui_density;
    settings.market_price_flash_enabled = values.market_price_flash_enabled;
    settings.hide_strategy_contract_prefix = values.hide_strategy_contract_prefix;
    settings.text_color_primary = values.text_color_primary;
    settings.text_color_secondary = values.text_color_secondary;
    settings.text_color_table = values.text_color_table;
    const auto& close = values.close_actions;
    settings.confirm_close_actions = close.confirm_close_actions;
    settings.confirm_order_add_actions = close.confirm_order_add_actions;
    settings.confirm_order_amend_actions = close.confirm_order_amend_actions;
    settings.confirm_order_cancel_actions = close.confirm_order_cancel_actions;
    settings.order_alert_timeout_ms = close.order_alert_timeout_ms;
    settings.order_alert_sound_enabled = close.order_alert_sound_enabled;
    settings.order_alert_sound_repeat_enabled = close.order_alert_sound_repeat_enabled;
    settings.order_alert_sound_repeat_interval_ms = close.order_alert_sound_repeat_interval_ms;
    settings.auto_link_popup_windows = close.auto_link_popup_windows;
    settings.monitor_history_retention_days = values.monitor_history_retention_days;
    return settings;
}

}  // namespace

general_dm::Theme parse_theme(std::string_view text) {
    // No trimming takes place, so " dark" with a leading space is light.
    return fold_for_names(text) == "dark" ? general_dm::Theme::dark : general_dm::Theme::light;
}

std::optional<general_dm::Language> parse_language(std::string_view text) {
    const std::string folded = fold_for_names(text);
    if (folded == "en" || folded == "english") return general_dm::Language::en;
    if (folded == "zh" || folded == "chinese") return general_dm::Language::zh;
    return std::nullopt;
}

std::optional<std::string> normalize_text_color(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string colour(ozmira_shared::utils::white_space::trim_white_space(*text));
    for (char& c : colour)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The length is tested first, so an empty text is never indexed and `begin() + 1` stays within
    // the string. " #FFAA00 " has become "#ffaa00" by now and passes, while the short form "#fff"
    // has four characters and yields none.
    if (colour.size() != 7 || colour[0] != '#' ||
        !std::all_of(colour.begin() + 1, colour.end(), is_hex_digit))
        return std::nullopt;
    return colour;
}

std::uint16_t clamp_scale(std::uint16_t percent) {
    // A value outside the range moves to the nearer end: 50 becomes 80 and 400 becomes 300.
    return std::clamp<std::uint16_t>(percent, 80, 300);
}

std::uint64_t clamp_order_alert_timeout_ms(std::uint64_t ms) {
    return std::clamp<std::uint64_t>(ms, 1, 60000);
}

std::uint64_t clamp_order_alert_sound_repeat_interval_ms(std::uint64_t ms) {
    return std::clamp<std::uint64_t>(ms, 1000, 300000);
}

std::uint16_t retention_days_or_default(std::uint16_t days) {
    // Unlike the clamps above, a value out of range does not move to the nearer end: both 0 and
    // 366 become 30.
    return days >= 1 && days <= 365 ? days : 30;
}

// Each call goes to the owner's values under the owner's lock, and this object stores no theme of
// its own. A `get` followed by a `set` is two separate lock periods, so another writer can come in
// between.
general_dm::Theme ThemeState::get() const {
    return owner_.read(&SettingsValues::theme);
}
void ThemeState::set(general_dm::Theme theme) {
    owner_.write(&SettingsValues::theme, theme);
}
general_dm::Language LanguageState::get() const {
    return owner_.read(&SettingsValues::language);
}
void LanguageState::set(general_dm::Language language) {
    owner_.write(&SettingsValues::language, language);
}

CoreSettingsSnapshot SettingsState::core_snapshot() const {
    std::shared_lock lock(mutex_);
    // The initialisers follow the member order of `CoreSettingsSnapshot`. The two scales have the
    // same type, so swapping them would still compile. The result is built before the lock is
    // released.
    return {values_.network,  values_.ui_scale, values_.text_scale, values_.theme,
            values_.language, values_.app_env,  values_.ui_density};
}

SettingsFile SettingsState::file_snapshot() const {
    // `snapshot` takes and releases the lock, so the conversion works on a copy and holds up no
    // writer.
    return record_of_values(snapshot());
}

dtos::general_dtos::RevisionedAppSettings SettingsState::revisioned_settings() const {
    // One lock covers both reads. Separate calls to `snapshot` and `revision` could pair old
    // values with the revision of a commit that landed between them, and calling them while this
    // lock is held would lock the mutex a second time on the same thread.
    std::shared_lock lock(mutex_);
    return {bootstrap_of_values(values_), revision_};
}

void SettingsState::apply(const SettingsFile& record) {
    // Built outside the lock, replaced at once: a reader sees the old values or the new ones.
    SettingsValues values = values_of_record(record);
    std::unique_lock lock(mutex_);
    values_ = std::move(values);
}

dtos::general_dtos::RevisionedAppSettings SettingsState::commit(const SettingsFile& record) {
    // Normalised before locking, as in `apply`, so readers wait only for the move and the reply.
    SettingsValues values = values_of_record(record);
    std::unique_lock lock(mutex_);
    values_ = std::move(values);
    if (revision_ < std::numeric_limits<std::uint64_t>::max()) ++revision_;
    // Built while the exclusive lock is still held, so the reply shows exactly this commit, even
    // if another one follows at once. It cannot go through `revisioned_settings`, which would try
    // to lock the same mutex again.
    return {bootstrap_of_values(values_), revision_};
}

// The new state starts at revision 0 with a lock of its own. Its theme and language members refer
// to the returned object even if the return copies, because the copy constructor takes only the
// values and binds those members anew.
SettingsState settings_dto_into_domain(const SettingsFile& record) {
    SettingsState state;
    state.apply(record);
    return state;
}

SettingsFile apply_settings_update_to_copy(const SettingsState& live,
                                           const AppSettingsChange& change) {
    // The live lock is held only while the values are copied out; the edits below touch the
    // private copy alone. The result holds every value, not just the changed ones, so committing
    // it also writes back whatever `live` held at this moment.
    SettingsState copy = settings_dto_into_domain(live.file_snapshot());
    const auto& v = change.values;
    if (change.theme) copy.theme().set(*change.theme);
    if (change.language) copy.language().set(*change.language);
    if (v.app_env) copy.set_app_env(*v.app_env);
    if (v.network) copy.set_network(*v.network);
    if (v.ui_scale) copy.set_ui_scale(*v.ui_scale);
    if (v.text_scale) copy.set_text_scale(*v.text_scale);
    if (v.ui_density) copy.set_ui_density(*v.ui_density);
    if (v.market_price_flash_enabled)
        copy.set_market_price_flash_enabled(*v.market_price_flash_enabled);
    if (v.hide_strategy_contract_prefix)
        copy.set_hide_strategy_contract_prefix(*v.hide_strategy_contract_prefix);
    // Tells only set from cleared. An absent patch would also come out as none and wipe the
    // colour, which is why each use below tests `is_absent` first.
    const auto colour = [](const ozmira_shared::codec::Patch<std::string>& patch) {
        return patch.is_set() ? std::optional<std::string>(patch.value()) : std::nullopt;
    };
    if (!v.text_color_primary.is_absent())
        copy.set_text_color_primary(colour(v.text_color_primary));
    if (!v.text_color_secondary.is_absent())
        copy.set_text_color_secondary(colour(v.text_color_secondary));
    if (!v.text_color_table.is_absent()) copy.set_text_color_table(colour(v.text_color_table));
    if (v.confirm_close_actions) copy.set_confirm_close_actions(*v.confirm_close_actions);
    if (v.confirm_order_add_actions)
        copy.set_confirm_order_add_actions(*v.confirm_order_add_actions);
    if (v.confirm_order_amend_actions)
        copy.set_confirm_order_amend_actions(*v.confirm_order_amend_actions);
    if (v.confirm_order_cancel_actions)
        copy.set_confirm_order_cancel_actions(*v.confirm_order_cancel_actions);
    // The setters apply the value rules, so the record returned is already in range: a requested
    // time-out of 0 is written as 1.
    if (v.order_alert_timeout_ms) copy.set_order_alert_timeout_ms(*v.order_alert_timeout_ms);
    if (v.order_alert_sound_enabled)
        copy.set_order_alert_sound_enabled(*v.order_alert_sound_enabled);
    if (v.order_alert_sound_repeat_enabled)
        copy.set_order_alert_sound_repeat_enabled(*v.order_alert_sound_repeat_enabled);
    if (v.order_alert_sound_repeat_interval_ms)
        copy.set_order_alert_sound_repeat_interval_ms(*v.order_alert_sound_repeat_interval_ms);
    if (v.auto_link_popup_windows) copy.set_auto_link_popup_windows(*v.auto_link_popup_windows);
    if (v.monitor_history_retention_days)
        copy.set_monitor_history_retention_days(*v.monitor_history_retention_days);
    // The record is stamped with the time of this call, not with the time the file is saved.
    return copy.file_snapshot();
}

SettingsFile merge_remembered_login_usernames(const SettingsState& live, bool forget,
                                              const std::string& username) {
    SettingsState copy = settings_dto_into_domain(live.file_snapshot());
    std::vector<std::string> names = copy.remembered_login_usernames();
    // Removing every equal entry before the insert keeps the name from appearing twice: with "a",
    // "b", "c" remembered, "b" gives "b", "a", "c", and with `forget` set it gives "a", "c". The
    // comparison is exact, so names that differ in case or in surrounding spaces are separate
    // entries.
    std::erase(names, username);
    // Trimming serves only this test; a name that is not blank is stored just as it was given.
    const bool blank = ozmira_shared::utils::white_space::trim_white_space(username).empty();
    if (!forget && !blank) names.insert(names.begin(), username);
    copy.set_remembered_login_usernames(std::move(names));
    return copy.file_snapshot();
}

dtos::general_dtos::BootstrapAppSettings bootstrap_app_settings(const SettingsState& state) {
    // Converts a snapshot outside the lock and carries no revision; `revisioned_settings` is the
    // call that pairs the two.
    return bootstrap_of_values(state.snapshot());
}

}  // namespace ozmira_halvo::state::settings_state
