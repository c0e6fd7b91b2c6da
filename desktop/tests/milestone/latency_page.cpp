/*
 * Builds the script that polls the Stats page, and checks the rows it reads back. The two halves
 * meet in one string format: the script joins a row's trimmed cells with commas, and the check
 * splits them again, taking "—" as no value. Neither half keeps state between calls.
 */
#include "latency_page.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "page_roads.hpp"

namespace ozmira_milestone_test {

// The script clicks the Stats entry until it is active and sleeps 50 ms between its 1200 tries, so
// it throws after a minute or more, quoting the last rows read. An empty map passes as soon as the
// monitor exists, since `every` holds over no entries.
std::string latency_rows_script(const std::map<std::string, std::string>& expected) {
    std::string patterns;
    for (const auto& [stream, pattern] : expected)
        patterns +=
            (patterns.empty() ? "" : ",") + page_json_text(stream) + ": " + page_json_text(pattern);
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const cells = (stream) => [...document.querySelectorAll(
            `[data-test="latency-monitor"] [data-latency-stream="${stream}"] td`)]
            .map((cell) => cell.textContent.trim())
        const expected = {)" +
           patterns + R"(}
        const shows = (row, pattern) => row.length === pattern.length &&
            row.every((cell, i) => pattern[i] === '-' ? cell === '—' : /^-?\d+(\.\d)?$/.test(cell))
        let last = {}
        for (let tries = 0; tries < 1200; tries++) {
            const entry = [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === 'Stats')
            if (entry && !entry.classList.contains('is-active')) entry.click()
            const rows = Object.fromEntries(Object.keys(expected).map((s) => [s, cells(s)]))
            last = Object.fromEntries(Object.entries(rows).map(([s, row]) => [s, row.join(',')]))
            const shown = document.querySelector('[data-test="latency-monitor"]')
            if (shown && Object.entries(expected).every(([s, pattern]) => shows(rows[s], pattern)))
                return last
            await sleep(50)
        }
        throw new Error('the monitor showed ' + JSON.stringify(last))
    })";
}

void expect_latency_row(const std::string& stream, const std::string& cells) {
    SCOPED_TRACE(stream + ": " + cells);
    std::vector<std::optional<double>> values;
    // The exit test comes after the parse, so the last cell, which no comma follows, is read too.
    for (std::string_view rest = cells;;) {
        const auto comma = rest.find(',');
        const auto text = rest.substr(0, comma);
        if (text == "—") {
            values.emplace_back();
        } else {
            double value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The end check refuses a partly read cell: "12ms" would otherwise pass as 12.
            ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size());
            values.emplace_back(value);
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    // Guards the fixed indexes below, up to 7.
    ASSERT_EQ(values.size(), 8u);
    double hops = 0;
    for (std::size_t hop = 0; hop < 5; ++hop)
        if (values[hop]) {
            EXPECT_GE(*values[hop], 0) << "hop " << hop;
            // The cast drops any fraction, so 3.5 fails against 3.
            EXPECT_EQ(*values[hop], static_cast<long>(*values[hop])) << "hop " << hop;
            hops += *values[hop];
        }
    const auto& total = values[5];
    const auto& average = values[6];
    const auto& longest = values[7];
    EXPECT_EQ(total.has_value(), longest.has_value());
    EXPECT_EQ(average.has_value(), longest.has_value());
    if (total) {
        // Hops "2,3,—,1,0" need a total of exactly 6; a dash adds nothing.
        EXPECT_EQ(*total, hops);
        EXPECT_LE(*total, *longest);
        EXPECT_LE(*average, *longest);
    }
}

}  // namespace ozmira_milestone_test
