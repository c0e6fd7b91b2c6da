// What the page tests of a user's roads share: the VKM simulator as a program of its own (started
// with a scenario file, as a person starts it, and killed as a crashed broker is), and the scripts
// that drive Main's page as a user does: the adapter card's add dialog and the Trade Fills grid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ozmira_shared/platform/process.hpp"
#include "program_runner.hpp"

namespace ozmira_milestone_test {

// The simulator program, serving until it is killed or the object goes.
class VkmSimProcess {
public:
    // Starts it with `scenario`; empty once it listens, else what went wrong.
    std::string start(const std::filesystem::path& scenario);
    // Writes `scenario_json` into a folder of its own and starts it with that file.
    std::string start_with(const std::string& scenario_json);
    std::uint16_t port() const { return port_; }
    bool kill();

private:
    ozmira_desktop_test::TempDir folder_;
    std::optional<ozmira_shared::platform::process::Child> child_;
    ozmira_shared::platform::process::UniqueFd input_;
    std::uint16_t port_ = 0;
};

// A JSON text literal of `text`, for splicing into a page script.
std::string page_json_text(const std::string& text);

// The adapter card's helpers in the page (the body of an async function): `found(selector,
// test)` waits for an element, `enabled(el)`, `typeInto(field, value)` types into a field of the
// add dialog as a user does, `openCard()` opens the card from Main's sidebar,
// `addVkm(id, name, port)` fills in and saves the add dialog for a VKM adapter (user "trader",
// password "s3cret", both endpoints 127.0.0.1 and `port`), `row(id)` and `notices()`.
std::string adapter_card_script(const std::string& body);

// Shows Main's Dashboard and brings its tab `title` forward until `selector` is drawn (a page the
// sidebar does not show keeps its panels in the document, at no size).
std::string dashboard_tab_script(const std::string& title, const std::string& selector);

// The order entry ticket's helpers in the page (the body of an async function): `sleep(ms)`,
// `until(what, find)` waits for `find()` to give something, `panel` the ticket (waited for),
// `input(test)` its field, `type(test, value)` types into it as a user does, `choose(test, label)`
// picks an option of its drop-down and `shown(test)` the option a drop-down shows.
std::string order_ticket_script(const std::string& body);

// Brings Main's "Trade Fills" tab forward and answers once the grid shows exactly the fills
// `expected` (the rows' prices, sorted, comma-separated; empty for none): one row per fill.
std::string fills_rows_script(const std::string& expected);

}  // namespace ozmira_milestone_test
