// The generated file over the registrations typegen writes from: every enumeration lists exactly
// the spellings its writer writes, under the name its references use.
#include "front_end_contents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_options_engine_math/instruments/option.hpp"
#include "ozmira_shared/codec/api.hpp"
// The pricing records are written nowhere else, so their codec is compiled here.
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/option_style.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
namespace pricing = ozmira_options_engine_math;

// The file typegen writes from the shared and pricing registrations (the desktop program's own
// records aside: the tests link no program).
std::string generated_file(const ozmira_typegen::FileContents& contents) {
    ozmira_shared::types::ExportedTypeRegistry registry;
    pricing::register_exported_types(registry);
    ozmira_shared::types::register_shared_exported_types(registry);
    auto text = ozmira_typegen::typescript_file(registry, contents);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// The name the file writes E under.
template <class E>
std::string written_name(const ozmira_typegen::FileContents& contents) {
    for (const auto& r : contents.renamed)
        if (r.type == codec::type_identity<E>()) return std::string(r.name);
    return std::string(codec::Describe<E>::decl.name);
}

// The quoted spellings of the export `name`, in order, doc comments aside.
std::vector<std::string> described_spellings(const std::string& file, const std::string& name) {
    const std::string opening = "export type " + name + " = ";
    const auto start = file.find(opening);
    if (start == std::string::npos) return {};
    std::string shape = file.substr(start + opening.size());
    shape = shape.substr(0, shape.find("\nexport "));
    shape = std::regex_replace(shape, std::regex(R"(/\*\*[\s\S]*?\*/)"), "");
    std::vector<std::string> out;
    const std::regex quoted(R"re("([^"]*)")re");
    for (auto it = std::sregex_iterator(shape.begin(), shape.end(), quoted);
         it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

template <class E>
void expect_described_as_written(const std::string& file,
                                 const ozmira_typegen::FileContents& contents) {
    std::vector<std::string> written;
    for (const auto& v : codec::Describe<E>::decl.values) {
        const auto text = codec::write_text(v.value);
        ASSERT_TRUE(text);
        ASSERT_GE(text->size(), 2U);
        written.push_back(text->substr(1, text->size() - 2));  // unquoted
    }
    const std::string name = written_name<E>(contents);
    EXPECT_EQ(described_spellings(file, name), written) << name;
}

TEST(FrontEndContents, EveryEnumerationListsTheSpellingsItsWriterWrites) {
    const auto contents = ozmira_typegen::front_end_contents();
    const std::string file = generated_file(contents);
    ASSERT_FALSE(file.empty());
    // The two OptionKind enumerations: the shared one ("call" / "put") and the pricing
    // component's ("Call" / "Put"), which once was described by the shared one's spellings.
    expect_described_as_written<payload::OptionKind>(file, contents);
    expect_described_as_written<pricing::instruments::option::OptionKind>(file, contents);
    expect_described_as_written<payload::OptionStyle>(file, contents);
    expect_described_as_written<payload::OrderKind>(file, contents);
    expect_described_as_written<payload::CanonicalOrderSide>(file, contents);
    expect_described_as_written<pricing::types::defs::PricingModel>(file, contents);
    expect_described_as_written<pricing::types::defs::DayCount>(file, contents);
    expect_described_as_written<pricing::engine::pricing_engine::ThetaUnit>(file, contents);
    expect_described_as_written<pricing::engine::pricing_engine::VegaUnit>(file, contents);
}

TEST(FrontEndContents, OptionSpecRefersToTheKindItsWriterWrites) {
    const auto contents = ozmira_typegen::front_end_contents();
    const std::string file = generated_file(contents);
    const auto written = codec::write_text(pricing::instruments::option::OptionSpec{
        pricing::instruments::option::OptionKind::Put, 100.0});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, R"({"kind":"Put","strike":100.0})");
    std::smatch kind;
    ASSERT_TRUE(
        std::regex_search(file, kind, std::regex(R"(export type OptionSpec = \{ kind: (\w+);)")))
        << "no OptionSpec export";
    const auto spellings = described_spellings(file, kind[1]);
    EXPECT_NE(std::find(spellings.begin(), spellings.end(), "Put"), spellings.end()) << kind[1];
}

}  // namespace
