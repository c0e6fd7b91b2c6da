// The session's resolved-contract cache: which canonical symbol a contract id keeps, what every
// lookup text finds afterwards, CQG's symbol resolution answers read into a contract or an error,
// and the preparation of a batch.
#include "adapters/cqg/services/session/contract_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::cqg::services::session {
namespace {

using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

// Drives the contract cache, the symbol resolution reader and the candidate preparation with
// hand-built records, and compares the results mostly as whole values. The first test feeds steps
// into one cache per case, so a step's result depends on the entries left by the steps before it.
// The second wraps reports in a server message and reads it for request id 5. The third passes a
// builder that logs which symbols it was asked for. The small builder functions supply both inputs
// and expected values, so changing a number in one can shift expectations elsewhere.
CqgResolvedContract contract_of(std::uint32_t id, std::string canonical, std::string cqg = "") {
    CqgResolvedContract c;
    c.cqg_contract_id = id;
    c.canonical_symbol = std::move(canonical);
    c.cqg_symbol = std::move(cqg);
    c.correct_price_scale = 0.01;
    // The resolved case takes its expected tick from here and never sets it itself, so this must
    // stay equal to the tick in full_metadata.
    c.tick_size = 0.25;
    return c;
}

// The canonical symbol each lookup text finds.
std::map<std::string, std::string> symbols_found(const CqgContractCache& cache) {
    // A sorted map of plain strings lets one comparison catch missing, extra and wrongly mapped
    // texts, whatever order the cache iterates in.
    std::map<std::string, std::string> out;
    for (const auto& [text, record] : cache.contracts_by_symbol)
        out[text] = record.canonical_symbol;
    return out;
}

// One call that caches a contract. With incoming XCME\ES\202512 and stored CME\ES\202512, the new
// lookup text is still recorded but finds the symbol the id already had.
struct CacheStep {
    std::string lookup_text;
    std::string incoming_symbol;
    std::string stored_symbol;  // what the call returns and the id now holds
};

// Steps run on one fresh cache, and found_after is the complete text map after the last of them.
// It can have more entries than steps, because the kept canonical symbol is a key too: the single
// "ES Dec" step leaves two.
struct CacheCase {
    std::string name;
    std::vector<CacheStep> steps;  // all for contract 7, in order
    std::map<std::string, std::string> found_after;
};

// A symbol counts as a fallback when the part before its first backslash is CQG, cqg or Cqg. A
// fallback is replaced only by a symbol with a real, non-empty prefix, and a real one is never
// replaced. Entries already stored under a text are not rewritten: after CQG\7 gives way to
// CME\ES\202512, the text CQG\7 still finds CQG\7, while the later XCME text finds the CME symbol.
TEST(CqgContractCache, AContractIdKeepsItsFirstRealSymbol) {
    const std::vector<CacheCase> cases = {
        {"a new id is stored unchanged under its id, lookup text and canonical symbol",
         {{"ES Dec", "CME\\ES\\202512", "CME\\ES\\202512"}},
         {{"ES Dec", "CME\\ES\\202512"}, {"CME\\ES\\202512", "CME\\ES\\202512"}}},
        {"a fallback gives way to CME, which then stays",
         {{"CQG\\7", "CQG\\7", "CQG\\7"},
          {"CME\\ES\\202512", "CME\\ES\\202512", "CME\\ES\\202512"},
          {"XCME\\ES\\202512", "XCME\\ES\\202512", "CME\\ES\\202512"}},
         {{"CQG\\7", "CQG\\7"},
          {"CME\\ES\\202512", "CME\\ES\\202512"},
          {"XCME\\ES\\202512", "CME\\ES\\202512"}}},
        {"two fallbacks: the first stays",
         {{"CQG\\7", "CQG\\7", "CQG\\7"}, {"cqg\\ES", "cqg\\ES", "CQG\\7"}},
         {{"CQG\\7", "CQG\\7"}, {"cqg\\ES", "CQG\\7"}}},
        {"an empty prefix never replaces a fallback",
         {{"CQG\\7", "CQG\\7", "CQG\\7"}, {"\\ES\\202512", "\\ES\\202512", "CQG\\7"}},
         {{"CQG\\7", "CQG\\7"}, {"\\ES\\202512", "CQG\\7"}}},
        {"cqg and Cqg are fallback prefixes",
         {{"cqg\\7", "cqg\\7", "cqg\\7"},
          {"Cqg\\ES", "Cqg\\ES", "cqg\\7"},
          {"CME\\ES\\202512", "CME\\ES\\202512", "CME\\ES\\202512"}},
         {{"cqg\\7", "cqg\\7"}, {"Cqg\\ES", "cqg\\7"}, {"CME\\ES\\202512", "CME\\ES\\202512"}}},
        {"CQGX is a real prefix: it stays",
         {{"CQGX\\ES\\202512", "CQGX\\ES\\202512", "CQGX\\ES\\202512"},
          {"CME\\ES\\202512", "CME\\ES\\202512", "CQGX\\ES\\202512"}},
         {{"CQGX\\ES\\202512", "CQGX\\ES\\202512"}, {"CME\\ES\\202512", "CQGX\\ES\\202512"}}},
        {"lookup texts are exact bytes",
         {{" es ", "CME\\ES\\202512", "CME\\ES\\202512"},
          {"ES", "CME\\ES\\202512", "CME\\ES\\202512"}},
         {{" es ", "CME\\ES\\202512"},
          {"ES", "CME\\ES\\202512"},
          {"CME\\ES\\202512", "CME\\ES\\202512"}}},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        CqgContractCache cache;
        for (const CacheStep& step : c.steps) {
            // Both maps are passed because the call reads the id's entry to choose the symbol,
            // then records the result under the id and under the texts.
            const CqgResolvedContract stored = cache_resolved_cqg_contract(
                cache.contracts_by_symbol, cache.contracts_by_id, step.lookup_text,
                contract_of(7, step.incoming_symbol, "ESZ5"));
            // Every step uses id 7 and ESZ5, so between steps only the canonical symbol varies.
            EXPECT_EQ(stored, contract_of(7, step.stored_symbol, "ESZ5")) << step.lookup_text;
            // Several lookup texts may lead to one contract, but the id map must not grow with
            // them: three texts in the CME case still leave one record.
            ASSERT_EQ(cache.contracts_by_id.size(), 1U);
            EXPECT_EQ(cache.contracts_by_id.at(7), stored);
        }
        EXPECT_EQ(symbols_found(cache), c.found_after);
    }

    // The rule looks only at the id's own entry: with another id cached, a new id keeps its symbol.
    CqgContractCache cache;
    cache_resolved_cqg_contract(cache.contracts_by_symbol, cache.contracts_by_id, "CQG\\8",
                                contract_of(8, "CQG\\8"));
    // Both symbols are fallbacks, so a rule that looked across ids would let the first one stay
    // and return CQG\8 here.
    EXPECT_EQ(cache_resolved_cqg_contract(cache.contracts_by_symbol, cache.contracts_by_id,
                                          "CQG\\9", contract_of(9, "CQG\\9"))
                  .canonical_symbol,
              "CQG\\9");
}

// Leaves the text and the resolution body unset, so a case that adds neither tests their absence.
webapi::InformationReport resolution_report(std::uint32_t id, std::uint32_t status) {
    webapi::InformationReport r;
    r.id = id;
    r.status_code = status;
    return r;
}

webapi::ContractMetadata full_metadata() {
    webapi::ContractMetadata m;
    // Differs from the request id 5, so a reader that mixed up the two ids would fail the resolved
    // case.
    m.contract_id = 1234;
    m.contract_symbol = "F.US.EPZ25";
    m.title = "E-mini S&P 500, December 2025";
    m.correct_price_scale = 0.01;
    m.display_price_scale = 2;
    m.tick_size = 0.25;
    return m;
}

TEST(CqgContractCache, ResolutionAnswersReadAsContractsOrErrors) {
    const std::string symbol = "CME\\EP\\202512";
    struct ResolutionCase {
        std::string name;
        std::vector<webapi::InformationReport> reports;
        // One variant holds the three outcomes: not ready, a contract or an error.
        CqgSymbolResolution expected;
    };
    std::vector<ResolutionCase> cases;
    // A report for another request is skipped rather than treated as a failure, so the answer to 5
    // is still awaited.
    cases.push_back({"no report of the id", {resolution_report(4, 0)}, CqgResolutionNotReady{}});
    cases.push_back(
        {"status 99 without the body", {resolution_report(5, 99)}, CqgResolutionNotReady{}});
    {
        webapi::InformationReport failed = resolution_report(5, 100);
        failed.text_message = "no such symbol";
        // This later report for the same id would resolve on its own. It shows that reading stops
        // at the first match, the one with status 100.
        webapi::InformationReport later = resolution_report(5, 0);
        later.symbol_resolution_report.emplace().contract_metadata = full_metadata();
        cases.push_back({"status 100 with a text: the text, no key; the first report decides",
                         {resolution_report(4, 0), failed, later},
                         api_error_from_code("MD2104").with_message("no such symbol")});
    }
    cases.push_back({"status 100 without a text",
                     {resolution_report(5, 100)},
                     api_error_from_code("MD2104")
                         .with_message("CQG symbol resolution failed for 'CME\\EP\\202512'")
                         .with_key("MD2104.requestFailed")
                         .with_field("symbol", symbol)});
    {
        webapi::InformationReport deleted = resolution_report(5, 0);
        webapi::SymbolResolutionReport& body = deleted.symbol_resolution_report.emplace();
        // Status 0 and complete metadata leave the deleted flag as the only possible cause of the
        // error.
        body.contract_metadata = full_metadata();
        body.deleted = true;
        cases.push_back({"a deleted contract, even with full metadata",
                         {deleted},
                         api_error_from_code("MD2104")
                             .with_message("CQG resolved 'CME\\EP\\202512' to an expired contract")
                             .with_key("MD2104.expiredContract")});
    }
    {
        // Status 99 is not ready without a body, yet with one it resolves, so the body makes the
        // difference.
        webapi::InformationReport resolved = resolution_report(5, 99);
        webapi::SymbolResolutionReport& body = resolved.symbol_resolution_report.emplace();
        body.contract_metadata = full_metadata();
        body.deleted = false;
        // The canonical symbol is the requested text, and the symbol CQG sent goes into
        // cqg_symbol.
        CqgResolvedContract c = contract_of(1234, symbol, "F.US.EPZ25");
        c.title = "E-mini S&P 500, December 2025";
        c.correct_price_scale = 0.01;
        c.display_price_scale = 2;
        cases.push_back({"resolved under the requested symbol", {resolved}, c});
    }
    {
        webapi::InformationReport bare = resolution_report(5, 0);
        bare.symbol_resolution_report.emplace().contract_metadata.contract_id = 9;
        // Starts from a default record instead of contract_of, whose scale and tick would not
        // match metadata that carries only an id.
        CqgResolvedContract c;
        c.canonical_symbol = symbol;
        c.cqg_contract_id = 9;
        cases.push_back({"metadata without symbol and title: both empty", {bare}, c});
    }
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        webapi::ServerMsg message;
        message.information_reports = c.reports;
        const CqgSymbolResolution read = read_cqg_symbol_resolution_result(message, 5, symbol);
        // Checking the alternative first makes a failure show which kind of outcome came back; the
        // comparison below only says true or false.
        ASSERT_EQ(read.index(), c.expected.index());
        EXPECT_TRUE(read == c.expected);
    }
}

TEST(CqgContractCache, CandidatePreparationStopsAtTheFirstSymbolWithoutCandidates) {
    // Shared by all three calls below and never cleared, so it has to be checked before the second
    // call adds to it.
    std::vector<std::string> asked;
    const CqgCandidateBuilder builder = [&](std::string_view symbol) {
        asked.emplace_back(symbol);
        // Both returns spell out the vector type because the lambda's return type is deduced and
        // must agree.
        if (symbol == "none") return std::vector<std::string>{};
        return std::vector<std::string>{std::string(symbol) + "1", std::string(symbol) + "2"};
    };

    // The candidates already built for "a" are not handed back: one symbol without candidates
    // fails the whole batch.
    const auto failed = prepare_cqg_symbol_candidates({"a", "none", "c"}, builder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              api_error_from_code("MD2104")
                  .with_message("CQG symbol resolution has no candidates for 'none'")
                  .with_key("MD2104.noCandidates"));
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "none"})) << "the third is never examined";

    // Input order is kept, neither sorted nor merged, so entries can be matched to the request by
    // position.
    const auto prepared = prepare_cqg_symbol_candidates({"b", "a", "b"}, builder);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->size(), 3U);
    EXPECT_EQ((*prepared)[0], (PendingCqgSymbol{"b", {"b1", "b2"}, std::nullopt, 0}));
    EXPECT_EQ((*prepared)[1].symbol, "a");
    EXPECT_EQ((*prepared)[2].symbol, "b") << "a symbol twice gives two entries";

    // An empty request is a success with an empty list, unlike a symbol whose candidate list is
    // empty.
    const auto empty = prepare_cqg_symbol_candidates({}, builder);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::session
