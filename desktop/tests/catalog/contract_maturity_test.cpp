// Contract terms read as maturities by product kind, their codes and labels, the display labels of
// catalogue contracts and the contracts the products derive from the discovered sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace codec = ozmira_shared::codec;
using md::ContractDisplayFormat;

struct MaturityCase {
    std::string term;
    bool dated;
    std::string code;          // empty: the term is refused
    std::string first_label;   // yymm for a future, ddmmyy for a forward
    std::string second_label;  // mmyy for a future, yymmdd for a forward
};

TEST(CatalogContractMaturity, TermsReadByKindGiveCodesAndLabels) {
    const std::vector<MaturityCase> cases = {
        {"2025H", false, "2025H", "2503", "0325"},
        {"202503", false, "2025H", "2503", "0325"},
        {"2025H", true, "", "", ""},
        {"202503", true, "", "", ""},
        {"2025H15", true, "2025H15", "150325", "250315"},
        {"20250315", true, "2025H15", "150325", "250315"},
        {"2025-03-15", true, "2025H15", "150325", "250315"},
        {"2025H15", false, "", "", ""},
        {"20250315", false, "", "", ""},
        {"2024-02-29", true, "2024G29", "290224", "240229"},
        {"2025-02-29", true, "", "", ""},
        {"1900-02-29", true, "", "", ""},
        {"2000-02-29", true, "2000G29", "290200", "000229"},
        {"2025J31", true, "", "", ""},
        {"2025H00", true, "", "", ""},
        {"2025h", false, "", "", ""},
        {"2025I", false, "", "", ""},
        {"0000H", false, "", "", ""},
        {"202513", false, "", "", ""},
        {"202500", false, "", "", ""},
        {"2025-03", false, "", "", ""},
        {"2025-03", true, "", "", ""},
        {"2025-3-15", true, "", "", ""},
        {"2025/03/15", true, "", "", ""},
        {"2025+03-15", true, "", "", ""},
        {"2025 H", false, "", "", ""},
        {"2025\xc3\x89", false, "", "", ""},
        {"", false, "", "", ""},
        {"0005F", false, "0005F", "0501", "0105"},
        {"9999Z", false, "9999Z", "9912", "1299"},
        {"2125H", false, "2125H", "2503", "0325"},
        {"0001-01-01", true, "0001F01", "010101", "010101"},
        {"9999-12-31", true, "9999Z31", "311299", "991231"},
        {"10000-01-01", true, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto maturity = md::parse_contract_maturity(c.term, c.dated);
        if (c.code.empty()) {
            EXPECT_FALSE(maturity) << c.term << (c.dated ? " dated" : "");
            continue;
        }
        ASSERT_TRUE(maturity) << c.term;
        EXPECT_EQ(md::contract_maturity_code(*maturity), c.code) << c.term;
        const auto f1 = c.dated ? ContractDisplayFormat::ddmmyy : ContractDisplayFormat::yymm;
        const auto f2 = c.dated ? ContractDisplayFormat::yymmdd : ContractDisplayFormat::mmyy;
        const auto o1 = c.dated ? ContractDisplayFormat::yymm : ContractDisplayFormat::ddmmyy;
        const auto o2 = c.dated ? ContractDisplayFormat::mmyy : ContractDisplayFormat::yymmdd;
        EXPECT_EQ(md::format_contract_maturity_label(*maturity, f1), c.first_label) << c.term;
        EXPECT_EQ(md::format_contract_maturity_label(*maturity, f2), c.second_label) << c.term;
        EXPECT_EQ(md::format_contract_maturity_label(*maturity, o1), c.code) << c.term;
        EXPECT_EQ(md::format_contract_maturity_label(*maturity, o2), c.code) << c.term;
    }
}

// Every day of the edge years, in all three dated forms, and its code read back.
TEST(CatalogContractMaturity, EveryDayOfTheEdgeYearsReadsInEachFormAndItsCodeReadsBack) {
    std::vector<int> years = {1, 9999};
    for (int y = 1900; y <= 2100; ++y) years.push_back(y);
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days_read = 0;
    for (int year : years) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        for (int month = 1; month <= 12; ++month) {
            const int last = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
            for (int day = 1; day <= last + 1; ++day) {
                char digits[32];
                char dashed[32];
                std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
                std::snprintf(dashed, sizeof dashed, "%04d-%02d-%02d", year, month, day);
                const auto a = md::parse_contract_maturity(digits, true);
                const auto b = md::parse_contract_maturity(dashed, true);
                if (day > last) {
                    EXPECT_FALSE(a || b) << dashed;
                    continue;
                }
                ASSERT_TRUE(a && b) << dashed;
                const md::ContractMaturity want = md::DateMaturity{static_cast<std::uint16_t>(year),
                                                                   static_cast<std::uint8_t>(month),
                                                                   static_cast<std::uint8_t>(day)};
                EXPECT_EQ(*a, want);
                EXPECT_EQ(*b, want);
                const auto code = md::contract_maturity_code(want);
                EXPECT_EQ(md::parse_contract_maturity(code, true), want) << code;
                ++days_read;
            }
        }
    }
    EXPECT_EQ(days_read, 365 * 203 + 49);  // 1900..2100 hold 49 leap years, 0001 and 9999 none
}

TEST(CatalogContractMaturity, DisplayFormatsPairAMonthFormatForFuturesAndADayFormatForForwards) {
    int valid = 0;
    for (auto future : {ContractDisplayFormat::yymm, ContractDisplayFormat::mmyy,
                        ContractDisplayFormat::ddmmyy, ContractDisplayFormat::yymmdd})
        for (auto forward : {ContractDisplayFormat::yymm, ContractDisplayFormat::mmyy,
                             ContractDisplayFormat::ddmmyy, ContractDisplayFormat::yymmdd}) {
            const bool want = static_cast<int>(future) < 2 && static_cast<int>(forward) >= 2;
            EXPECT_EQ(md::display_formats_valid({future, forward}), want);
            valid += want ? 1 : 0;
        }
    EXPECT_EQ(valid, 4);
    EXPECT_EQ(
        md::ContractDisplayFormats{},
        (md::ContractDisplayFormats{ContractDisplayFormat::yymm, ContractDisplayFormat::ddmmyy}));
}

TEST(CatalogContractMaturity, DisplayFormatsReadOnlyTheirTwoLowerCaseMembers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"future":"mmyy","forward":"yymmdd"})", ""},
        {R"(["mmyy","yymmdd"])", ""},
        {R"({"future":"ddmmyy","forward":"yymm"})", ""},  // the checks refuse it, not the reader
        {R"({"future":"YYMM","forward":"ddmmyy"})", "unknown variant `YYMM`"},
        {R"({"future":"yymm"})", "missing field `forward`"},
        {R"({"future":"yymm","forward":"ddmmyy","past":"yymm"})", "unknown field `past`"},
        {R"(["yymm"])", "struct ContractDisplayFormats with 2 elements"},
    };
    for (const auto& [text, error] : cases) {
        auto read = codec::read_text<md::ContractDisplayFormats>(text);
        if (error.empty()) {
            EXPECT_TRUE(read) << text;
            if (read) {
                EXPECT_EQ(*codec::read_text<md::ContractDisplayFormats>(*codec::write_text(*read)),
                          *read);
            }
        } else {
            ASSERT_FALSE(read) << text;
            EXPECT_NE(read.error().text().find(error), std::string::npos) << read.error().text();
        }
    }
}

std::map<std::string, md::HalvoProduct, std::less<>> catalog_products_by_id(
    const std::vector<md::HalvoProduct>& products) {
    std::map<std::string, md::HalvoProduct, std::less<>> by_id;
    for (const auto& p : products) by_id.emplace(p.id, p);
    return by_id;
}

TEST(CatalogContractMaturity, ContractsAreLabelledByTheirProductsKindAndFormat) {
    const auto by_id = catalog_products_by_id({
        {"X\\Y", md::HalvoProductKind::future, {}},
        {"X\\F", md::HalvoProductKind::forward, {}},
        {"A\\B\\C", md::HalvoProductKind::future, {}},
    });
    const md::ContractDisplayFormats yymm_ddmmyy;
    const md::ContractDisplayFormats mmyy_yymmdd{ContractDisplayFormat::mmyy,
                                                 ContractDisplayFormat::yymmdd};
    const std::vector<std::tuple<std::string, md::ContractDisplayFormats, std::string>> cases = {
        {"X\\Y\\202503", yymm_ddmmyy, "2503"},
        {"X\\Y\\2025H", mmyy_yymmdd, "0325"},
        {"X\\F\\202503", yymm_ddmmyy, ""},  // a stored month term under a forward product
        {"X\\F\\2025H15", yymm_ddmmyy, "150325"},
        {"X\\F\\2025H15", mmyy_yymmdd, "250315"},
        {"X\\Y\\2025H15", yymm_ddmmyy, ""},
        {"202503", yymm_ddmmyy, ""},               // no backslash
        {"X\\Z\\202503", yymm_ddmmyy, ""},         // unknown product
        {"x\\y\\202503", yymm_ddmmyy, ""},         // product ids compare exactly
        {"A\\B\\C\\202503", yymm_ddmmyy, "2503"},  // the last backslash splits
        {"X\\Y\\", yymm_ddmmyy, ""},
    };
    for (const auto& [id, formats, label] : cases) {
        const auto got = md::contract_display_label(by_id, formats, id);
        if (label.empty()) {
            EXPECT_FALSE(got) << id;
        } else {
            ASSERT_TRUE(got) << id;
            EXPECT_EQ(got->first, id);
            EXPECT_EQ(got->second, label) << id;
        }
    }
}

md::ResolvedContractSource catalog_source(std::string type, std::string product, std::string term,
                                          std::string native,
                                          std::optional<std::string> id = std::nullopt) {
    return {{std::move(type), "X", std::move(product), std::move(term), std::move(native)},
            std::move(id)};
}

std::vector<std::string> catalog_source_ids(const std::vector<md::ResolvedContractSource>& s) {
    std::vector<std::string> ids;
    for (const auto& r : s) ids.push_back(r.halvo_contract_id.value_or("-"));
    return ids;
}

std::vector<std::string> catalog_contract_texts(const std::vector<md::HalvoContract>& contracts) {
    std::vector<std::string> texts;
    for (const auto& c : contracts) {
        std::string text = c.id + ":";
        for (const auto& m : c.mappings) text += " " + m.adapter_type + "/" + m.native_code;
        texts.push_back(text);
    }
    return texts;
}

TEST(CatalogContractMaturity,
     ProductsDeriveContractsFromTheirSourcesAndLeaveAmbiguousOnesUnmapped) {
    const std::vector<md::HalvoProduct> products = {
        {"X\\Y", md::HalvoProductKind::future, {{"ctp", "X", "y"}, {"cqg", "X", "Y"}}},
        {"X\\F", md::HalvoProductKind::forward, {{"cqg", "X", "F"}}},
        {"X\\D", md::HalvoProductKind::future, {{"cqg", "X", "D"}}},
    };
    std::vector<md::ResolvedContractSource> sources = {
        catalog_source("ctp", "y", "202503", "y2503"),
        catalog_source("cqg", "Y", "2025H", "YH5"),
        catalog_source("cqg", "Y", "bad", "Ybad", "X\\Y\\202501"),  // loses its stored id
        catalog_source("cqg", "Y", "202506", "YM5", "X\\Y\\202506"),
        catalog_source("cqg", "D", "202503", "D1"),  // two native codes, one maturity
        catalog_source("cqg", "D", "202503", "D2"),
        catalog_source("ctp", "D", "202503", "d1"),  // unmapped adapter product of that name
        catalog_source("cqg", "F", "2025-03-15", "F1"),
        catalog_source("cqg", "F", "2025H16", "F2"),
        catalog_source("cqg", "F", "2025H", "F3"),                   // a month term under a forward
        catalog_source("cqg", "Q", "202503", "Q1", "X\\Q\\202503"),  // no product: kept
        catalog_source("cqg", "Y", "2025H", "YH5b"),  // ambiguous with the second source
    };
    const auto derived = md::derive_source_contracts(products, sources);
    EXPECT_EQ(
        catalog_source_ids(sources),
        (std::vector<std::string>{"X\\Y\\2025H", "-", "-", "X\\Y\\2025M", "-", "-", "-",
                                  "X\\F\\2025H15", "X\\F\\2025H16", "-", "X\\Q\\202503", "-"}));
    EXPECT_EQ(catalog_contract_texts(derived),
              (std::vector<std::string>{"X\\F\\2025H15: cqg/F1", "X\\F\\2025H16: cqg/F2",
                                        "X\\Y\\2025H: ctp/y2503", "X\\Y\\2025M: cqg/YM5"}));
}

TEST(CatalogContractMaturity, SourcesOfTwoAdapterTypesJoinOneDerivedContractInAdapterOrder) {
    const std::vector<md::HalvoProduct> products = {
        {"X\\Y", md::HalvoProductKind::future, {{"ctp", "X", "y"}, {"cqg", "X", "Y"}}}};
    std::vector<md::ResolvedContractSource> sources = {
        catalog_source("ctp", "y", "202503", "y2503"),
        catalog_source("cqg", "Y", "2025H", "YH5"),
    };
    const auto derived = md::derive_source_contracts(products, sources);
    EXPECT_EQ(catalog_source_ids(sources),
              (std::vector<std::string>{"X\\Y\\2025H", "X\\Y\\2025H"}));
    EXPECT_EQ(catalog_contract_texts(derived),
              (std::vector<std::string>{"X\\Y\\2025H: cqg/YH5 ctp/y2503"}));
    ASSERT_EQ(derived.size(), 1U);
    EXPECT_EQ(derived[0].mappings[0], sources[1].source);
}

}  // namespace
