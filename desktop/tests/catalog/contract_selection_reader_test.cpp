// The instrument a page sends with an outright order: read whole, with every foreign member,
// wrong tag and wrong length refused, so the order never trades an identity the user did not see.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;

struct SelectionCase {
    std::string args;
    bool reads;  // else refused with a message containing `failure`
    std::optional<md::ContractSelection> selection;
    std::string failure;
};

const md::ContractSourceMapping kSelectionSource{"cqg", "CME", "ES", "202503", "EPH5"};
constexpr const char* kSelectionSourceJson =
    R"({"adapter_type":"cqg","adapter_exchange_name":"CME","product_name":"ES",)"
    R"("term":"202503","native_code":"EPH5"})";

TEST(ContractSelectionReader, ReadsWholeSelectionsAndRefusesEverythingElse) {
    const std::string src = kSelectionSourceJson;
    const md::ContractSelection halvo_a = md::HalvoContractSelection{"CME\\ES\\2025H"};
    const std::vector<SelectionCase> cases = {
        {R"({})", true, std::nullopt, ""},
        {R"({"instrument":null})", true, std::nullopt, ""},
        {R"({"instrument":{"kind":"halvo","halvo_contract_id":"CME\\ES\\2025H"}})", true, halvo_a,
         ""},
        {R"({"instrument":{"halvo_contract_id":"CME\\ES\\2025H","kind":"halvo"}})", true, halvo_a,
         ""},
        {R"({"instrument":["halvo","CME\\ES\\2025H"]})", true, halvo_a, ""},
        {R"({"instrument":{"kind":"halvo","halvo_contract_id":""}})", true,
         md::ContractSelection{md::HalvoContractSelection{""}}, ""},
        {R"({"instrument":{"kind":"native","source":)" + src + "}}", true,
         md::ContractSelection{md::NativeContractSelection{kSelectionSource}}, ""},
        {R"({"instrument":["native",["cqg","CME","ES","202503","EPH5"]]})", true,
         md::ContractSelection{md::NativeContractSelection{kSelectionSource}}, ""},
        {R"({"instrument":"native"})", false, std::nullopt,
         "internally tagged enum ContractSelection"},
        {R"({"instrument":1})", false, std::nullopt, "internally tagged enum ContractSelection"},
        {R"({"instrument":{"kind":"Halvo","halvo_contract_id":"a"}})", false, std::nullopt,
         "Halvo"},
        {R"({"instrument":{"kind":"NATIVE","source":)" + src + "}}", false, std::nullopt, "NATIVE"},
        // A variant's position is no name: the page always names the variant.
        {R"({"instrument":{"kind":1,"halvo_contract_id":"a"}})", false, std::nullopt,
         "ContractSelection"},
        {R"({"instrument":{"halvo_contract_id":"a","kind":0}})", false, std::nullopt,
         "ContractSelection"},
        {R"({"instrument":[1,"a"]})", false, std::nullopt, "ContractSelection"},
        {R"({"instrument":{"kind":null,"halvo_contract_id":"a"}})", false, std::nullopt, ""},
        {R"({"instrument":{"halvo_contract_id":"a"}})", false, std::nullopt, "kind"},
        {R"({"instrument":{"kind":"halvo","halvo_contract_id":"a","source":)" + src + "}}", false,
         std::nullopt, "source"},
        {R"({"instrument":{"kind":"native","source":)" + src + R"(,"halvo_contract_id":"a"}})",
         false, std::nullopt, "halvo_contract_id"},
        {R"({"instrument":{"kind":"halvo"}})", false, std::nullopt, "halvo_contract_id"},
        {R"({"instrument":{"kind":"halvo","halvo_contract_id":null}})", false, std::nullopt, ""},
        {R"({"instrument":{"kind":"halvo","halvo_contract_id":5}})", false, std::nullopt, ""},
        {R"({"instrument":["halvo"]})", false, std::nullopt,
         "struct variant ContractSelection::Halvo with 1 element"},
        // The shared reader words a too long array form by its length alone.
        {R"({"instrument":["halvo","a","b"]})", false, std::nullopt, "invalid length"},
        {R"({"instrument":["native"]})", false, std::nullopt,
         "struct variant ContractSelection::Native with 1 element"},
        {R"({"instrument":[]})", false, std::nullopt, ""},
        {R"({"instrument":{"kind":"native","source":{"adapter_type":"cqg",)"
         R"("adapter_instance_id":"c1","adapter_exchange_name":"CME","product_name":"ES",)"
         R"("term":"202503","native_code":"EPH5"}}})",
         false, std::nullopt, "adapter_instance_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto args = ozmira_shared::codec::parse_value(c.args);
        ASSERT_TRUE(args);
        auto read = md::deserialize_contract_selection(*args, "instrument");
        if (c.reads) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.selection);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(c.failure), std::string::npos)
                << read.error().message;
        }
    }
}

}  // namespace
