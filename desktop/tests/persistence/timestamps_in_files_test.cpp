// A per-user file whose `timestamps` is neither an object nor an array fails to read, naming the
// record it expected: "struct Timestamps".
#include <gtest/gtest.h>

#include <string>

#include "infra/persistence/dtos/broker_connections_file.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::infra::persistence::dtos;

// Gives "read" on success, a text no expected error equals, so a file that reads by mistake fails
// the comparison.
template <class File>
std::string read_error(const std::string& text) {
    auto read = codec::read_text<File>(text);
    return read ? "read" : read.error().text();
}

TEST(TimestampsInFiles, AValueOfTheWrongKindNamesTheRecord) {
    struct Case {
        const char* value;
        const char* found;
    };
    // `value` is raw JSON, so the string row carries its own quotes; `found` is how the error
    // names that value.
    for (const Case& c : {Case{"null", "null"}, Case{R"("2025-01-01")", "string \"2025-01-01\""},
                          Case{"5", "integer `5`"}}) {
        const std::string text = std::string(R"({"timestamps":)") + c.value + "}";
        // The column is the last character of the value: `{"timestamps":` takes 14, so null ends
        // at 18, the quoted date at 26 and 5 at 15.
        const std::string expected = std::string("invalid type: ") + c.found +
                                     ", expected struct Timestamps at line 1 column " +
                                     std::to_string(14 + std::string(c.value).size());
        // The text lacks the other members of these files, yet the expected error is about
        // `timestamps`: a value of the wrong kind fails as it is read, before the closing brace
        // where missing members are reported.
        EXPECT_EQ(read_error<WorkspaceFile>(text), expected);
        EXPECT_EQ(read_error<BrokerConnectionsFile>(text), expected);
        EXPECT_EQ(read_error<AllWindowsDockviewLayoutFile>(text), expected);
        EXPECT_EQ(read_error<AllWindowsWindowShellLayoutFile>(text), expected);
        EXPECT_EQ(read_error<LinkedWindowStateFile>(text), expected);
        EXPECT_EQ(read_error<PanelsStateFile>(text), expected);
    }
}

}  // namespace
