/*
 * Checks how free-form ids become NATS subjects of the form
 * namespace.adapter.instance.domain.action.verb. Single segments are normalised or refused first,
 * then three of them form a scope, and build_subject appends a normalised triple to that scope.
 * Length is tested at both stages, since a scope is refused when the listed operations could not
 * fit behind it and a subject when its own triple is too long. The last tests run over the
 * operation table, so a newly listed operation is covered without further edits.
 */
#include "ozmira_shared/nats/subject.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

namespace ozmira_shared::nats {
namespace {

// One row of the table below. The code member also selects the branch in the test: with nullptr
// the expected text is the normalised segment, otherwise it is the full error message.
struct NormalizeCase {
    const char* name;
    std::string label;
    std::string value;
    std::string expected;  // the segment, or the error message
    const char* code;      // nullptr on success

    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};

class NormalizeSubjectSegment : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeSubjectSegment, GivesSegmentOrError) {
    const auto& c = GetParam();
    auto result = normalize_subject_segment(c.label, c.value);
    if (c.code == nullptr) {
        ASSERT_TRUE(result) << result.error().error_msg;
        EXPECT_EQ(*result, c.expected);
        return;
    }
    // On an unexpected success the segment that was produced is printed, which shows what slipped
    // through.
    ASSERT_FALSE(result) << *result;
    const auto& error = result.error();
    EXPECT_EQ(error.error_code, c.code);
    EXPECT_EQ(error.error_msg, c.expected);
    // Not catalogue codes: the record carries only the message.
    EXPECT_FALSE(error.error_action.has_value());
    EXPECT_FALSE(error.error_key.has_value());
    EXPECT_TRUE(error.error_fields.empty());
}

// Trimming comes before the character check, so a tab at the edge vanishes while one inside is
// refused. For example "  Cqg Main_1  " is trimmed to "Cqg Main_1", then the space and the
// underscore become hyphens and the letters lower case, giving "cqg-main-1". Separators map one to
// one, so "a..b" keeps two hyphens. Malformed UTF-8 is reported as the replacement character
// U+FFFD, whose bytes are ef bf bd, so the message itself stays valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeSubjectSegment,
    ::testing::Values(
        NormalizeCase{"plain", "adapter", "vkm", "vkm", nullptr},
        NormalizeCase{"spaces_underscore_case", "instance", "  Cqg Main_1  ", "cqg-main-1",
                      nullptr},
        NormalizeCase{"tab_and_newline_trimmed", "adapter", "\tvkm\n", "vkm", nullptr},
        NormalizeCase{"unicode_white_space_trimmed", "instance", "\u00a0\u3000conn-7\u2028",
                      "conn-7", nullptr},
        NormalizeCase{"mixed_separators", "domain", "A.B_C D", "a-b-c-d", nullptr},
        NormalizeCase{"runs_not_merged", "action", "a..b", "a--b", nullptr},
        NormalizeCase{"hyphens_kept", "action", "x--y", "x--y", nullptr},
        NormalizeCase{"edge_hyphens_kept", "verb", "-x-", "-x-", nullptr},
        NormalizeCase{"lone_dot", "verb", ".", "-", nullptr},
        NormalizeCase{"digits", "instance", "Conn_01", "conn-01", nullptr},
        NormalizeCase{"empty", "instance", "", "subject segment 'instance' cannot be empty",
                      "NT0101"},
        NormalizeCase{"only_white_space", "instance", " \t\r\n\u00a0",
                      "subject segment 'instance' cannot be empty", "NT0101"},
        NormalizeCase{"inner_tab", "instance", "a\tb",
                      "subject segment 'instance' contains invalid character '\t'", "NT0102"},
        NormalizeCase{"accented_letter", "instance", "caf\u00e9",
                      "subject segment 'instance' contains invalid character '\u00e9'", "NT0102"},
        NormalizeCase{"star_wildcard", "domain", "a*",
                      "subject segment 'domain' contains invalid character '*'", "NT0102"},
        NormalizeCase{"greater_wildcard", "domain", ">",
                      "subject segment 'domain' contains invalid character '>'", "NT0102"},
        NormalizeCase{"slash", "instance", "a/b",
                      "subject segment 'instance' contains invalid character '/'", "NT0102"},
        NormalizeCase{"first_refused_reported", "instance", "a:b/c",
                      "subject segment 'instance' contains invalid character ':'", "NT0102"},
        NormalizeCase{"malformed_utf8", "instance", "a\xff",
                      "subject segment 'instance' contains invalid character '\xef\xbf\xbd'",
                      "NT0102"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrokerSubjectScope, NormalisesEachSegment) {
    auto scope = broker_subject_scope("broker", "vkm", "Conn_01");
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->namespace_(), "broker");
    EXPECT_EQ(scope->adapter(), "vkm");
    EXPECT_EQ(scope->instance(), "conn-01");
    // Equality works on the normalised segments, so scopes made from "Conn_01" and "conn-01" are
    // the same.
    EXPECT_EQ(*scope, *broker_subject_scope("broker", "vkm", "conn-01"));
}

// A scope made by hand would bypass every check ("broker", "vkm", ">" gave
// "broker.vkm.>.auth.login.req"): the checked builder is the only way to make one.
static_assert(!std::is_constructible_v<BrokerSubjectScope, std::string, std::string, std::string>);
// An aggregate could be filled by brace initialisation without any constructor, which the check
// above would not notice.
static_assert(!std::is_aggregate_v<BrokerSubjectScope>);
// A default-made scope would hold segments that never passed normalisation.
static_assert(!std::is_default_constructible_v<BrokerSubjectScope>);

// A subject the server cannot take (it drops the whole connection on a protocol line past its
// limit) is refused when the scope or the subject is built.
TEST(BrokerSubjectScope, ScopeWhoseSubjectsCannotBeSentIsRefused) {
    // The extra 1 is the dot between the scope and the triple. That makes 28 + 1 = 29 bytes, and
    // with the 11 bytes of "broker.vkm." the instance may take kMaxSubjectLength - 40. An
    // operation with a longer triple would require this literal to change.
    const std::size_t longest_triple = std::string_view("strategy-contract-create.req").size() + 1;
    const std::size_t fitting =
        kMaxSubjectLength - std::string_view("broker.vkm.").size() - longest_triple;
    auto fits = broker_subject_scope("broker", "vkm", std::string(fitting, 'a'));
    ASSERT_TRUE(fits) << fits.error().error_msg;
    // At the largest accepted instance every listed operation must still build, which shows that
    // the scope check allows for the longest of them.
    for (const auto& op : subject_operations()) {
        auto subject = op.build(*fits);
        ASSERT_TRUE(subject) << op.name;
        EXPECT_LE(subject->size(), kMaxSubjectLength);
    }

    // One more character pushes only the longest subject over the limit, yet the whole scope is
    // refused, so the failure appears when the scope is made and not at some later publish.
    auto too_long = broker_subject_scope("broker", "vkm", std::string(fitting + 1, 'a'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().error_code, "NT0102");
    EXPECT_EQ(too_long.error().error_msg,
              "subject scope is too long: its subjects would take up to " +
                  std::to_string(kMaxSubjectLength + 1) + " bytes, at most " +
                  std::to_string(kMaxSubjectLength));

    auto four_kb = broker_subject_scope("broker", "vkm", std::string(4096, 'x'));
    ASSERT_FALSE(four_kb);
    EXPECT_EQ(four_kb.error().error_code, "NT0102");
}

TEST(BuildSubject, SubjectLongerThanTheServerTakesIsRefused) {
    auto scope = broker_subject_scope("broker", "vkm", "conn-1");
    ASSERT_TRUE(scope);
    // The scope is short and valid here, but the domain alone uses up the full limit, so the scope
    // prefix in front of it takes the subject over. The scope check cannot foresee this, as
    // callers may pass any triple.
    auto subject = build_subject(*scope, std::string(kMaxSubjectLength, 'd'), "ops", "req");
    ASSERT_FALSE(subject);
    EXPECT_EQ(subject.error().error_code, "NT0102");
    EXPECT_EQ(subject.error().error_msg.rfind("subject is too long: ", 0), 0u)
        << subject.error().error_msg;
}

TEST(BrokerSubjectScope, IdsDifferingOnlyInCaseOrSeparatorsShareTheInstance) {
    // Each id ends as "a-b"; " A_b " is trimmed first, so its outer spaces leave no hyphens.
    // Connections whose ids differ only in this way would share all their subjects.
    for (const char* id : {"A.B", "a_b", "a b", "a-b", " A_b "}) {
        auto scope = broker_subject_scope("broker", "cqg", id);
        ASSERT_TRUE(scope) << id;
        EXPECT_EQ(scope->instance(), "a-b") << id;
    }
}

TEST(BrokerSubjectScope, FirstFailingSegmentDecides) {
    // Both the adapter and the instance are invalid: only the adapter is reported.
    auto scope = broker_subject_scope("broker", "v/km", "   ");
    ASSERT_FALSE(scope);
    // The blank instance would have given NT0101, so NT0102 proves that the adapter was checked
    // first.
    EXPECT_EQ(scope.error().error_code, "NT0102");
    EXPECT_EQ(scope.error().error_msg, "subject segment 'adapter' contains invalid character '/'");

    auto blank = broker_subject_scope("broker", "vkm", "  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().error_msg, "subject segment 'instance' cannot be empty");
}

TEST(BuildSubject, JoinsScopeAsStoredAndNormalisedTriple) {
    const BrokerSubjectScope scope = *broker_subject_scope("broker", "cqg", "main-1");
    // The underscore in the domain becomes a hyphen, while the scope's parts go in as they were
    // stored.
    auto subject = build_subject(scope, "outright_order", "ops", "req");
    ASSERT_TRUE(subject);
    EXPECT_EQ(*subject, "broker.cqg.main-1.outright-order.ops.req");
}

TEST(BuildSubject, ChecksDomainBeforeActionAndVerb) {
    const BrokerSubjectScope scope = *broker_subject_scope("broker", "cqg", "main-1");
    // All three parts are invalid. The action would give NT0102 and the empty verb NT0101 as well,
    // so only the name 'domain' in the message shows which part was checked first.
    auto subject = build_subject(scope, "", "a*", "");
    ASSERT_FALSE(subject);
    EXPECT_EQ(subject.error().error_code, "NT0101");
    EXPECT_EQ(subject.error().error_msg, "subject segment 'domain' cannot be empty");
}

TEST(SubjectOperations, KnownSubjects) {
    // These subjects are written out in full, so a wrong entry in an operation's spec is caught
    // here; the next test derives its expectation from that same spec and could not see it.
    auto ctp = broker_subject_scope("broker", "ctp", "ctp-shfe-01");
    ASSERT_TRUE(ctp);
    EXPECT_EQ(*sys_ready_req_subject(*ctp), "broker.ctp.ctp-shfe-01.sys.ready.req");
    auto vkm = broker_subject_scope("broker", "vkm", "conn-7");
    ASSERT_TRUE(vkm);
    EXPECT_EQ(*mktdata_dom_price_evt_subject(*vkm), "broker.vkm.conn-7.mktdata-dom.price.evt");
    EXPECT_EQ(*metadata_product_list_req_subject(*vkm),
              "broker.vkm.conn-7.metadata.product-list.req");
    EXPECT_EQ(*order_operation_result_evt_subject(*vkm),
              "broker.vkm.conn-7.order-operation.result.evt");
}

// Every operation gives six tokens of the segment alphabet, its own triple with "_" as "-", and no
// two operations share a subject.
TEST(SubjectOperations, EveryOperationGivesADistinctSixTokenSubject) {
    const BrokerSubjectScope scope = *broker_subject_scope("broker", "vkm", "conn-7");
    std::set<std::string> seen;
    for (const auto& op : subject_operations()) {
        auto subject = op.build(scope);
        ASSERT_TRUE(subject) << op.name;
        // Rebuilds the ending from the spec: "outright_order", "ops", "req" would give
        // ".outright-order.ops.req".
        std::string expected_tail;
        for (std::string_view part : {op.spec.domain, op.spec.action, op.spec.verb}) {
            std::string p(part);
            for (char& ch : p) {
                if (ch == '_') ch = '-';
            }
            expected_tail += "." + p;
        }
        EXPECT_EQ(*subject, "broker.vkm.conn-7" + expected_tail) << op.name;
        // Five dots mean six tokens, so no segment brought in a dot of its own.
        EXPECT_EQ(std::count(subject->begin(), subject->end(), '.'), 5) << op.name;
        EXPECT_EQ(subject->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."),
                  std::string::npos);
        // insert reports false when the subject is already in the set, which would mean that two
        // operations publish to the same place.
        EXPECT_TRUE(seen.insert(*subject).second) << "duplicate subject " << *subject;
        // The operation's name spells its triple.
        std::string name_from_spec = std::string(op.spec.domain) + "_" +
                                     std::string(op.spec.action) + "_" + std::string(op.spec.verb) +
                                     "_subject";
        // The name keeps the underscores that the subject turns into hyphens, so a spec written
        // with hyphens would pass the subject check but fail here.
        EXPECT_EQ(op.name, name_from_spec);
    }
}

}  // namespace
}  // namespace ozmira_shared::nats
