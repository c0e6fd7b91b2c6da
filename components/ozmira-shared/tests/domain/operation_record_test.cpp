// The written and read forms of the operation records: identity, progress, journal record,
// receipts, acknowledgements and operation events.
#include <gtest/gtest.h>

#include <string>

#include "../nats_payload/reading.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;
using namespace testing;

using ozmira_shared::testing::read_error;
using ozmira_shared::testing::read_ok;

// Reads from a value tree too, where leftover array elements have their own wording.
template <class T>
std::string tree_error(const std::string& text) {
    // The parse result is dereferenced unchecked, so the text has to be valid JSON; only the step
    // from tree to T is expected to fail.
    auto r = codec::read_value<T>(*codec::parse_value(text));
    EXPECT_FALSE(r) << text;
    // A read that succeeds gives an empty string, so the caller's comparison with a message fails
    // as well.
    return r ? std::string() : r.error().message;
}

// Covers progress as an object and as an array, and what may be left out in each. Defaults are
// filled in on reading and then written out in full, so a short text does not come back as it was.
TEST(OperationRecords, ProgressForms) {
    // A default record writes its error as null but has no provider_reference member at all.
    const OperationProgress none;
    EXPECT_EQ(
        *codec::write_text(none),
        R"({"milestones":{"backend":{"sent":false,"received":false},"adapter":{"sent":false,"received":false},)"
        R"("provider":{"sent":false,"received":false}},"worker":"pending","provider":"not_dispatched","error":null})");
    const auto read =
        read_ok<OperationProgress>(R"({"worker":"accepted","provider":"not_dispatched"})");
    EXPECT_EQ(read.milestones, OperationMilestones{});
    EXPECT_EQ(read.worker, WorkerStage::accepted);
    // A null reference reads the same as a missing one, and the unknown member `x` is skipped.
    EXPECT_EQ(read_ok<OperationProgress>(
                  R"({"worker":"accepted","provider":"pending","provider_reference":null,"x":1})")
                  .provider_reference,
              std::nullopt);
    // The text that was read had no milestones; written again, it has all six flags as false.
    EXPECT_EQ(
        *codec::write_text(read),
        R"({"milestones":{"backend":{"sent":false,"received":false},"adapter":{"sent":false,)"
        R"("received":false},"provider":{"sent":false,"received":false}},"worker":"accepted",)"
        R"("provider":"not_dispatched","error":null})");
    OperationProgress with_reference = read;
    with_reference.provider_reference = "ref";
    // A reference that is set is written last, after the error; the closing brace in the searched
    // text proves the position.
    EXPECT_NE(
        codec::write_text(with_reference)->find(R"("error":null,"provider_reference":"ref"})"),
        std::string::npos);

    // In array form the order is milestones, worker, provider, error, provider_reference. The
    // delivery pairs inside are arrays too, in the order sent, received.
    const std::string four =
        R"([{"backend":[false,false],"adapter":[true,true],"provider":[false,false]},"received","pending",null])";
    EXPECT_TRUE(read_ok<OperationProgress>(four).milestones.adapter.received);
    // Cuts off the closing bracket to append a fifth element. The reference may therefore be
    // absent from the end of an array, as it may from an object.
    EXPECT_EQ(
        read_ok<OperationProgress>(four.substr(0, four.size() - 1) + R"(,"r"])").provider_reference,
        "r");
    // Three elements leave out the error, which an array may not do. The message speaks of 5
    // elements although 4 are enough.
    EXPECT_EQ(
        read_error<OperationProgress>(
            R"([{"backend":[false,false],"adapter":[true,true],"provider":[false,false]},"received","pending"])"),
        "invalid length 3, expected struct OperationProgress with 5 elements");

    // Milestones can be left out, but a null in their place is not taken as the default.
    EXPECT_EQ(read_error<OperationProgress>(
                  R"({"milestones":null,"worker":"pending","provider":"pending"})"),
              "invalid type: null, expected struct OperationMilestones");
    EXPECT_EQ(read_error<OperationProgress>(R"({"worker":"Accepted","provider":"pending"})"),
              "unknown variant `Accepted`, expected one of `pending`, `received`, `accepted`, "
              "`rejected`, `unknown`");
    // The two stage types have separate names: not_dispatched belongs to the provider stage and is
    // unknown as a worker stage.
    EXPECT_EQ(read_error<OperationProgress>(R"({"worker":"not_dispatched","provider":"pending"})"),
              "unknown variant `not_dispatched`, expected one of `pending`, `received`, "
              "`accepted`, `rejected`, `unknown`");
    EXPECT_EQ(
        read_ok<OperationProgress>(R"({"worker":"pending","provider":"not_dispatched"})").provider,
        ProviderStage::not_dispatched);
    EXPECT_EQ(read_error<OperationProgress>(
                  R"({"worker":"pending","provider":"pending","provider_reference":5})"),
              "invalid type: integer `5`, expected a string");
    // Once milestones are given, all three parties are needed; the default does not fill a single
    // gap.
    EXPECT_EQ(
        read_error<OperationMilestones>(
            R"({"backend":{"sent":true,"received":true},"provider":{"sent":true,"received":true}})"),
        "missing field `adapter`");
    EXPECT_EQ(read_error<DeliveryMilestones>(R"({"sent":1,"received":true})"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_error<DeliveryMilestones>(R"([true])"),
              "invalid length 1, expected struct DeliveryMilestones with 2 elements");
}

// The identity is written in a fixed member order and read strictly: an unknown member is an error
// here, while progress skips it.
TEST(OperationRecords, IdentityForms) {
    const OperationIdentity id = identity();
    const std::string text = *codec::write_text(id);
    EXPECT_EQ(
        text,
        R"({"operation_id":")" + kOperationId + R"(","owner_profile":")" + kDigest +
            R"(","target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},)"
            R"("accounts":["ACC"],"order_ids":["alice|1"],"action":"submit","created_ms":1000,)"
            R"("deadline_ms":31000,"payload_hash":")" +
            kDigest + R"("})");
    EXPECT_EQ(read_ok<OperationIdentity>(text), id);
    std::string extra = text;
    // Inserted just before the closing brace, so the text stays valid JSON and the extra member is
    // the only fault.
    extra.insert(extra.size() - 1, R"(,"note":1)");
    EXPECT_EQ(read_error<OperationIdentity>(extra),
              "unknown field `note`, expected one of `operation_id`, `owner_profile`, `target`, "
              "`accounts`, `order_ids`, "
              "`action`, `created_ms`, `deadline_ms`, `payload_hash`");
    std::string action = text;
    // The search includes the quotes, which makes 8 characters to replace: six letters and two
    // quotes.
    action.replace(action.find(R"("submit")"), 8, R"("Submit")");
    EXPECT_EQ(
        read_error<OperationIdentity>(action),
        "unknown variant `Submit`, expected one of `submit`, `cancel`, `amend`, `pause`, `resume`");
    EXPECT_EQ(operation_deadline_ms(1'000), 31'000U);
    // The deadline is creation plus 30000 ms, held at the largest 64-bit value. Five below that
    // maximum the plain sum would wrap round to a small number, putting the deadline before the
    // creation.
    EXPECT_EQ(operation_deadline_ms(18446744073709551615ULL - 5), 18446744073709551615ULL);
}

TEST(OperationRecords, JournalRecordForms) {
    OrderOperation op = operation();
    // B is put in before A on purpose: the written text must list A first, whatever the order of
    // insertion.
    op.account_results = {{"B", ProviderStage::rejected}, {"A", ProviderStage::accepted}};
    op.account_references = {{"B", "ref-b"}, {"A", kOperationId}};
    const std::string text = *codec::write_text(op);
    const std::size_t results = text.find(
        R"("account_results":{"A":"accepted","B":"rejected"},"account_references":{"A":")");
    EXPECT_NE(results, std::string::npos) << text;
    // An amendment that is not set is left out of the text, not written as null.
    EXPECT_EQ(text.find("amendment"), std::string::npos);
    EXPECT_EQ(read_ok<OrderOperation>(text), op);

    const codec::Value tree = *codec::to_value(op);
    // The four are identity, progress, account_results and account_references; a set amendment
    // makes the fifth below.
    EXPECT_EQ(tree.as_object().size(), 4U);
    OrderOperation with_amendment = op;
    with_amendment.amendment = Amendment{};
    const codec::Value tree5 = *codec::to_value(with_amendment);
    EXPECT_EQ(tree5.as_object().size(), 5U);
    const std::string text5 = *codec::write_text(with_amendment);
    // Pins the place of the amendment, between progress and the results. The array form depends on
    // the same order.
    EXPECT_LT(text5.find(R"("progress":)"), text5.find(R"("amendment":)"));
    EXPECT_LT(text5.find(R"("amendment":)"), text5.find(R"("account_results":)"));
    EXPECT_EQ(read_ok<OrderOperation>(text5), with_amendment);
    EXPECT_EQ(read_ok<OrderOperation>(*codec::write_pretty(with_amendment)), with_amendment);

    // account_references may be missing, account_results may not; an unknown member is skipped.
    codec::Value t = *codec::to_value(op);
    // The same tree is reused for both reads. The first lacks the references and has an extra
    // member; by the second the results are gone too, and only they are reported.
    std::erase_if(t.as_object(), [](const auto& m) { return m.first == "account_references"; });
    t.set("extra", codec::Value(true));
    EXPECT_TRUE(read_ok<OrderOperation>(codec::value_text(t)).account_references.empty());
    std::erase_if(t.as_object(), [](const auto& m) { return m.first == "account_results"; });
    EXPECT_EQ(read_error<OrderOperation>(codec::value_text(t)), "missing field `account_results`");
}

// The journal record's remaining rules, each row a whole file's content.
TEST(OperationRecords, JournalRecordReadingTable) {
    // The helper is qualified because the local variable of the same name already hides it within
    // its own initializer.
    const std::string identity = *codec::write_text(testing::identity());
    const std::string progress = R"({"worker":"pending","provider":"pending"})";
    // The added text must begin with its own comma, or be empty, as it follows the progress value
    // directly.
    const auto object = [&](const std::string& more) {
        return R"({"identity":)" + identity + R"(,"progress":)" + progress + more + "}";
    };
    // Supplies the first two elements; the rows add amendment, results and references in that
    // order. The amendment's place has to be filled, with null if there is none, to reach the
    // results.
    const auto array = [&](const std::string& more) {
        return "[" + identity +
               R"(,[{"backend":[false,false],"adapter":[false,false],)"
               R"("provider":[false,false]},"pending","pending",null])" +
               more + "]";
    };
    struct Case {
        std::string text;
        bool reads;
    };
    // In array form 4 or 5 elements read, while 3 lack the results and 6 are too many. A null is
    // accepted for the amendment but not for either map, nor for a reference inside one. Members
    // may not repeat, even when both are null. Whitespace may follow the record, but a second
    // record in the same text may not.
    const Case cases[] = {
        {object(R"(,"account_results":{})"), true},
        {object(""), false},
        {object(R"(,"account_results":null)"), false},
        {object(R"(,"account_results":{},"account_references":null)"), false},
        {object(R"(,"amendment":null,"account_results":{})"), true},
        {object(R"(,"amendment":null,"amendment":null,"account_results":{})"), false},
        {object(R"(,"account_results":{"A":"Pending"})"), false},
        {object(R"(,"account_results":{"A":5})"), false},
        {object(R"(,"account_results":{},"account_references":{"A":null})"), false},
        {array(R"(,null,{})"), true},
        {array(R"(,null,{},{})"), true},
        {array(R"(,null,{},{},1)"), false},
        {array(R"(,null)"), false},
        {object(R"(,"account_results":{})") + "\n", true},
        {object(R"(,"account_results":{})") + object(R"(,"account_results":{})"), false},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<OrderOperation>(c.text);
        // The reason is added only for a refused text, since a record that was read has no error
        // to print.
        EXPECT_EQ(static_cast<bool>(r), c.reads) << c.text << (r ? "" : ": " + r.error().text());
    }
    // A repeated account keeps its last stage; keys sort by their bytes.
    const OrderOperation read = read_ok<OrderOperation>(
        object(R"(,"account_results":{"b":"pending","a":"pending","b":"accepted"})"));
    // Three entries for two accounts. The count is asserted first because at() throws for a
    // missing key and begin() needs a non-empty map.
    ASSERT_EQ(read.account_results.size(), 2U);
    EXPECT_EQ(read.account_results.at("b"), ProviderStage::accepted);
    EXPECT_EQ(read.account_results.begin()->first, "a");
}

TEST(OperationRecords, ReceiptsAcknowledgementsAndEvents) {
    const OrderOperationReceipt receipt{kOperationId, admission_progress()};
    const auto back = read_ok<OrderOperationReceipt>(*codec::write_text(receipt));
    EXPECT_EQ(back, receipt);
    // The progress still counts as an admission after the round trip through text.
    EXPECT_TRUE(is_admission_milestone(back.progress));
    EXPECT_EQ(read_error<OrderOperationReceipt>(R"(["op"])"),
              "invalid length 1, expected struct OrderOperationReceipt with 2 elements");

    // As an array, an acknowledgement needs all three places, with null for absent data and error;
    // as an object it may leave them out.
    const auto ack = read_ok<OrderOperationAck>("[true,null,null]");
    EXPECT_TRUE(ack.ok);
    EXPECT_EQ(ack.data, std::nullopt);
    EXPECT_EQ(ack.error, std::nullopt);
    EXPECT_EQ(read_error<OrderOperationAck>("[true,null]"),
              "invalid length 2, expected struct NatsAck with 3 elements");
    // Read through a value tree, a surplus element is reported by the array's full length, 4, and
    // not against the struct's name.
    EXPECT_EQ(tree_error<OrderOperationAck>("[true,null,null,null]"),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(read_ok<OrderOperationAck>(R"({"ok":false,"error":null,"x":[1]})").ok, false);
    // Repeating a member is refused even if both values agree.
    EXPECT_EQ(read_error<OrderOperationAck>(R"({"ok":true,"ok":true})"), "duplicate field `ok`");

    // `inferred` is missing here and reads as false; the text written from it states the false
    // explicitly.
    const auto result = read_ok<ProviderOperationResult>(
        R"({"operation_id":"op","account":"A","accepted":true,"error":null})");
    EXPECT_FALSE(result.inferred);
    EXPECT_EQ(
        *codec::write_text(result),
        R"({"operation_id":"op","account":"A","accepted":true,"inferred":false,"error":null})");
    EXPECT_EQ(read_error<ProviderOperationResult>(
                  R"({"operation_id":"op","account":"A","accepted":true,"error":null,"x":1})"),
              "unknown field `x`, expected one of `operation_id`, `account`, `accepted`, "
              "`inferred`, `error`");
    EXPECT_EQ(read_error<ProviderOperationResult>(
                  R"({"operation_id":"op","account":"A","accepted":"yes","error":null})"),
              "invalid type: string \"yes\", expected a boolean");
    // The default for a missing error holds for objects only: an array without its fifth element
    // is refused.
    EXPECT_EQ(read_error<ProviderOperationResult>(R"(["op","A",true,false])"),
              "invalid length 4, expected struct ProviderOperationResult with 5 elements");

    // Unknown members in the content of provider_received are skipped, unlike in a provider
    // result.
    const auto received = read_ok<OrderOperationEvent>(
        R"({"kind":"provider_received","data":{"operation_id":"op","account":"A","x":1}})");
    ASSERT_TRUE(std::holds_alternative<ProviderReceived>(received));
    EXPECT_EQ(
        read_error<OrderOperationEvent>(R"({"kind":"provider_received","data":["op","A"]})"),
        "invalid type: sequence, expected struct variant OrderOperationEvent::ProviderReceived");
    const OrderOperationEvent event{receipt};
    // The tag is written before the content. The 26 characters compared run up to and including
    // the brace that opens the data.
    EXPECT_EQ(codec::write_text(event)->substr(0, 26), R"({"kind":"receipt","data":{)");
    const auto data_first = read_ok<OrderOperationEvent>(
        R"({"data":)" + *codec::write_text(receipt) + R"(,"kind":"receipt"})");
    EXPECT_EQ(std::get<OrderOperationReceipt>(data_first), receipt);
    // A fault deep in the content comes through with its own wording, without naming the event or
    // the receipt around it.
    EXPECT_EQ(
        read_error<OrderOperationEvent>(
            R"({"kind":"receipt","data":{"operation_id":"op","progress":{"worker":"ACCEPTED","provider":"pending"}}})"),
        "unknown variant `ACCEPTED`, expected one of `pending`, `received`, `accepted`, "
        "`rejected`, `unknown`");
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
