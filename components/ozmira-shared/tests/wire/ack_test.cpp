/*
 * Pins the JSON form of an acknowledgement from both sides: the exact text the codec writes for a
 * value, and the texts it reads or refuses. The write test compares whole strings, so member order
 * and left-out members belong to the format. The read tests run tables through `codec::read_text`;
 * one test reads from a parsed tree instead, where a repeated member is no longer an error. The
 * round trip at the end ties the writer to the reader.
 */
#include "ozmira_shared/wire/ack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::nats {
namespace {

using error::api_error_from_code;
using Texts = std::vector<std::string>;

TEST(NatsAckWrite, SuccessAndFailureShapes) {
    // The null here is how an `EmptyData` value itself is written. An unset `data` is left out
    // entirely, as the last case below shows.
    EXPECT_EQ(*codec::write_text(NatsAck<EmptyData>::success({})), R"({"ok":true,"data":null})");
    EXPECT_EQ(*codec::write_text(NatsAck<Texts>::success({"a", "b"})),
              R"({"ok":true,"data":["a","b"]})");
    // One `with_field` call shows up twice in the text: "gone" completes the message and is also
    // listed under `errorFields`.
    EXPECT_EQ(*codec::write_text(NatsAck<Texts>::failure(
                  api_error_from_code("ST0004").with_field("detail", "gone"))),
              R"({"ok":false,"error":{"errorCode":"ST0004","errorMsg":"Failed to delete strategy )"
              R"(contract: gone","errorAction":"RETRY","errorKey":"ST0004","errorFields":[{"key":)"
              R"("detail","value":"gone"}]}})");
    // Neither member is ever written as null by the writer itself.
    EXPECT_EQ(*codec::write_text(NatsAck<Texts>{false, std::nullopt, std::nullopt}),
              R"({"ok":false})");
}

TEST(NatsAckRead, AcceptedForms) {
    struct Case {
        const char* text;
        NatsAck<Texts> expected;
    };
    // No field is set, so the message keeps its literal `{detail}`. The key differs from the code,
    // which shows that the reader takes `errorKey` from the text.
    const error::ApiError worker_error = api_error_from_code("MD0001").with_key("MD0001.x");
    // An absent member and a null one both read as unset, and unknown members are skipped at any
    // depth. The reader does not tie `ok` to the other members: true without data and false
    // without an error both pass.
    const std::vector<Case> cases = {
        {R"({"ok":true,"data":["x"]})", {true, Texts{"x"}, std::nullopt}},
        {R"({"data":["x"],"ok":true})", {true, Texts{"x"}, std::nullopt}},  // any member order
        {R"({"ok":true})", {true, std::nullopt, std::nullopt}},
        {R"({"ok":true,"data":null,"error":null})", {true, std::nullopt, std::nullopt}},
        {R"( { "ok" : false , "note" : {"nested":[1,{"x":null}]} } )",
         {false, std::nullopt, std::nullopt}},
        {R"({"ok":false,"error":{"errorCode":"MD0001","errorMsg":"Failed to fetch metadata: {detail}",)"
         R"("errorAction":"RETRY","errorKey":"MD0001.x"}})",
         {false, std::nullopt, worker_error}},
    };
    for (const Case& c : cases) {
        const auto read = codec::read_text<NatsAck<Texts>>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().text();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(NatsAckRead, RefusedForms) {
    struct Case {
        const char* text;
        const char* error_mentions;
    };
    // Unlike `data`, `ok` has no null form. Repeats are refused even when both values agree, and
    // two nulls count as a repeat, so the reader must remember that it saw a member, not just
    // whether it holds a value.
    const Case cases[] = {
        {R"({"data":["x"]})", "missing field `ok`"},
        {R"({"ok":"true"})", "expected a boolean"},
        {R"({"ok":null})", "expected a boolean"},
        {R"({"ok":1})", "expected a boolean"},
        {R"({"ok":true,"ok":true})", "duplicate field `ok`"},
        {R"({"ok":true,"data":null,"data":null})", "duplicate field `data`"},
        {R"({"ok":false,"error":{"errorMsg":"m"}})", "missing field `errorCode`"},
        {R"({"ok":true,"data":[1]})", "invalid type"},
        {R"({"ok":true,"data":{}})", "invalid type"},
        {R"("ok")", "struct NatsAck"},
        {"null", "struct NatsAck"},
        {"", "EOF"},
        {R"({"ok":true)", "EOF"},
    };
    for (const Case& c : cases) {
        const auto read = codec::read_text<NatsAck<Texts>>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().text().find(c.error_mentions), std::string::npos)
            << c.text << ": " << read.error().text();
    }
}

TEST(NatsAckRead, TheEmptyDataRecordAcceptsOnlyNull) {
    EXPECT_TRUE(codec::read_text<NatsAck<EmptyData>>(R"({"ok":true,"data":null})"));
    EXPECT_TRUE(codec::read_text<NatsAck<EmptyData>>(R"({"ok":true})"));
    for (const char* text : {R"({"ok":true,"data":{}})", R"({"ok":true,"data":[]})",
                             R"({"ok":true,"data":0})", R"({"ok":true,"data":""})"}) {
        EXPECT_FALSE(codec::read_text<NatsAck<EmptyData>>(text)) << text;
    }
}

TEST(NatsAckRead, FromAParsedValueALaterRepeatCountsOnce) {
    // Parsing to a tree keeps the last repeat, so false then true gives true; `read_text` refuses
    // a repeated `ok`.
    auto tree = codec::parse_value(R"({"ok":false,"ok":true,"data":["x"]})");
    ASSERT_TRUE(tree) << tree.error().text();
    const auto read = codec::read_value<NatsAck<Texts>>(*tree);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->ok);
}

TEST(NatsAckRoundTrip, WhatTheWorkerWritesTheDesktopReadsBack) {
    const std::vector<NatsAck<Texts>> acks = {
        NatsAck<Texts>::success({}),
        NatsAck<Texts>::success({"x", "y\n\"z\""}),
        NatsAck<Texts>::failure(api_error_from_code("OR1002").with_message("m")),
        NatsAck<Texts>::failure(api_error_from_code("BW0001").with_field("worker", "w")),
    };
    for (const auto& ack : acks) {
        const std::string text = *codec::write_text(ack);
        const auto read = codec::read_text<NatsAck<Texts>>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, ack) << text;
    }
}

}  // namespace
}  // namespace ozmira_shared::nats
