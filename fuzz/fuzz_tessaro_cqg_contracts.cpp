// The CQG contract texts on arbitrary bytes: the input as one CQG symbol through the root and
// month reader and the month-code suffix, and its lines as the texts of symbol-tree leaves (five
// lines a leaf: contract symbol, title, maturity, name, description; an empty optional line is
// absent) through the canonical mapping. No crash or undefined behaviour; a month code is always
// "20", two digits and a month 01 to 12; the mapped list is ordered, free of duplicates and no
// longer than the leaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_dm.hpp"
#include "adapters/cqg/services/session/contract_path.hpp"

namespace {

namespace metadata = tessaro::adapters::cqg::domain::metadata;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;

void require(bool condition) {
    if (!condition) std::abort();
}

bool is_year_month_code(std::string_view code) {
    if (code.size() != 6 || code.substr(0, 2) != "20") return false;
    for (const char c : code)
        if (c < '0' || c > '9') return false;
    const int month = (code[4] - '0') * 10 + (code[5] - '0');
    return month >= 1 && month <= 12;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> optional_line(std::string_view line) {
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto parsed = session::parse_cqg_symbol_root_and_month(text)) {
        require(!parsed->first.empty());
        require(is_year_month_code(parsed->second));
    }
    if (const auto suffix = metadata::cqg_month_code_suffix(text)) require(suffix->size() == 3);

    const std::vector<std::string_view> lines = lines_of(text);
    std::vector<webapi::Symbol> symbols;
    for (std::size_t i = 0; i < lines.size(); i += 5) {
        const auto line = [&](std::size_t k) {
            return i + k < lines.size() ? lines[i + k] : std::string_view();
        };
        webapi::Symbol& symbol = symbols.emplace_back();
        symbol.name = std::string(line(3));
        symbol.description = std::string(line(4));
        // The leaf's first byte picks its flags, so nodes, deletions and missing metadata occur.
        const unsigned flags = line(0).empty() ? 0U : static_cast<unsigned char>(line(0).front());
        if ((flags & 1U) != 0) symbol.has_child_symbols = (flags & 2U) != 0;
        if ((flags & 4U) != 0) symbol.deleted = (flags & 8U) != 0;
        if ((flags & 16U) == 0) {
            webapi::ContractMetadata& m = symbol.contract_metadata.emplace();
            m.contract_symbol = optional_line(line(0));
            m.title = optional_line(line(1));
            m.maturity_month_year = optional_line(line(2));
        }
    }
    const auto contracts = metadata::map_cqg_contracts_to_canonical("fuzz", symbols);
    require(contracts.size() <= symbols.size());
    for (std::size_t i = 0; i < contracts.size(); ++i) {
        require(contracts[i].native_code.has_value() && contracts[i].contract_term.has_value());
        if (i == 0) continue;
        const auto& a = contracts[i - 1];
        const auto& b = contracts[i];
        require(a.contract_date < b.contract_date ||
                (a.contract_date == b.contract_date && *a.native_code < *b.native_code));
    }
    return 0;
}
