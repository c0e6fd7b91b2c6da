// The scriptable stand-in for the worker program `tessaro`: what its script says and what it
// records. Shared by the program (fake_worker.cpp) and the tests' helper (fake_worker.hpp).
//
// The program is started like the real worker ("--tessaro <kind> --broker-instance <id>", the
// environment OZMIRA_NATS_URL, OZMIRA_NATS_TOKEN, OZMIRA_WORKER_GENERATION, RUST_LOG) and, like
// it, in its program's folder. There it reads its script, "fake_worker.<kind>.<id>.json", else
// "fake_worker.json", else none; and appends one JSON line per event to
// "fake_worker.<kind>.<id>.log" (every process of that connection appends to the same file; the
// lines carry the process id and the generation).
//
// Script (every member may be missing):
//
//     {
//       "exit_at_start": 127,        // exit with this code before connecting (a worker that dies)
//       "start_delay_ms": 1500,      // wait this long before subscribing (a slow start)
//       "rules": [
//         {"subject": "sys.ready.req",                 // the last three segments, as on the wire
//          "steps": [                                   // one per request on that subject, in
//          order;
//            {"reply": {"ok": false, "error": null}},   // the last step repeats for later requests
//            {"reply": {"ok": true}, "delay_ms": 50,
//             "publish": [{"subject": "sys.conn.evt", "body": {"status": "connected"}}],
//             "exit": 0}]}]
//     }
//
// A step answers with `reply` (any JSON value, sent compact) or `reply_text` (sent as it stands,
// for replies that are not JSON); with neither it stays silent. It waits `delay_ms` before the
// reply, publishes its `publish` events after it (on the worker's own subjects, each after its own
// `delay_ms`), then exits with `exit` when given.
//
// A step with "until_payload_contains": "text" answers every request on its subject until one whose
// body holds the text; that request, and the ones after it, go to the steps after it (a session
// that changes only once the user's decision comes, however often it is read before).
//
// A step with "echo_operation_id": true writes the request's "operation"."operation_id" in place of
// every "$operation_id" in its reply and its events (an order operation's receipt).
//
// Every quoted "$worker_generation" of a reply becomes the worker's generation, as a number.
// Every "$target" in an event's text becomes the worker's own route identity
// ({"adapter_type", "connection_id", "worker_generation"}), as a real worker sends beside its
// status, order and fill events.
// A script with "listen": [...] subscribes to those subjects (and to "sys.ready.req" and
// "auth.disconnect.req") instead of to all of its subjects, so that a request on any other finds no
// responder.
// A script with "quiet": true records no request lines and does not wait for the server after
// each answer: a benchmark's worker then costs the road no more than a bare responder does.
//
// Without a rule for the subject: "sys.ready.req" is answered {"ok":true}; "auth.disconnect.req"
// is answered {"ok":true} and the worker exits with 0; everything else gets no answer.
//
// Its termination signal (SIGTERM, the ordered stop) is recorded and ends it with 0, as the real
// worker ends in order; a script with "ignore_stop_request": true records it and runs on (a worker
// that hangs in its stop), so that only a kill ends it.
//
// Record lines: {"event": "start", "pid", "generation", "arguments", "working_directory",
// "nats_url", "nats_token", "rust_log"}, {"event": "request", "pid", "generation", "subject",
// "payload"} (the full subject and the body as received; events on its subjects, its own included,
// are not requests and are not recorded), {"event": "stop_request", "pid", "generation"},
// {"event": "exit", "pid", "generation", "code"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::test_support {

struct FakeWorkerPublish {
    std::string subject;
    std::optional<ozmira_shared::codec::Value> body;
    std::optional<std::string> body_text;
    std::uint64_t delay_ms = 0;
};

struct FakeWorkerStep {
    std::optional<ozmira_shared::codec::Value> reply;
    std::optional<std::string> reply_text;
    std::uint64_t delay_ms = 0;
    std::vector<FakeWorkerPublish> publish;
    std::optional<int> exit;
    bool echo_operation_id = false;
    std::optional<std::string> until_payload_contains;
};

struct FakeWorkerRule {
    std::string subject;
    std::vector<FakeWorkerStep> steps;
};

struct FakeWorkerScript {
    std::optional<int> exit_at_start;
    std::uint64_t start_delay_ms = 0;
    std::vector<FakeWorkerRule> rules;
    bool quiet = false;
    std::optional<std::vector<std::string>> listen;
    bool ignore_stop_request = false;
};

struct FakeWorkerRecord {
    std::string event;
    std::uint32_t pid = 0;
    std::string generation;
    std::vector<std::string> arguments;
    std::string working_directory;
    std::optional<std::string> nats_url;
    std::optional<std::string> nats_token;
    std::optional<std::string> rust_log;
    std::string subject;
    std::string payload;
    std::optional<int> code;
};

}  // namespace ozmira_halvo::test_support

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::test_support::FakeWorkerPublish> {
    using T = ozmira_halvo::test_support::FakeWorkerPublish;
    static constexpr auto decl =
        record<T>("FakeWorkerPublish")
            .deny_unknown_members()
            .members(field("subject", &T::subject), field("body", &T::body).omit_when_absent(),
                     field("body_text", &T::body_text).omit_when_absent(),
                     field("delay_ms", &T::delay_ms).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::test_support::FakeWorkerStep> {
    using T = ozmira_halvo::test_support::FakeWorkerStep;
    static constexpr auto decl =
        record<T>("FakeWorkerStep")
            .deny_unknown_members()
            .members(
                field("reply", &T::reply).omit_when_absent(),
                field("reply_text", &T::reply_text).omit_when_absent(),
                field("delay_ms", &T::delay_ms).defaulted(),
                field("publish", &T::publish).defaulted(),
                field("exit", &T::exit).omit_when_absent(),
                field("echo_operation_id", &T::echo_operation_id).defaulted(),
                field("until_payload_contains", &T::until_payload_contains).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::test_support::FakeWorkerRule> {
    using T = ozmira_halvo::test_support::FakeWorkerRule;
    static constexpr auto decl =
        record<T>("FakeWorkerRule")
            .deny_unknown_members()
            .members(field("subject", &T::subject), field("steps", &T::steps).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::test_support::FakeWorkerScript> {
    using T = ozmira_halvo::test_support::FakeWorkerScript;
    static constexpr auto decl =
        record<T>("FakeWorkerScript")
            .deny_unknown_members()
            .members(field("exit_at_start", &T::exit_at_start).omit_when_absent(),
                     field("start_delay_ms", &T::start_delay_ms).defaulted(),
                     field("rules", &T::rules).defaulted(), field("quiet", &T::quiet).defaulted(),
                     field("listen", &T::listen).omit_when_absent(),
                     field("ignore_stop_request", &T::ignore_stop_request).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::test_support::FakeWorkerRecord> {
    using T = ozmira_halvo::test_support::FakeWorkerRecord;
    static constexpr auto decl =
        record<T>("FakeWorkerRecord")
            .members(
                field("event", &T::event), field("pid", &T::pid),
                field("generation", &T::generation).defaulted(),
                field("arguments", &T::arguments).defaulted().omit_when_absent(),
                field("working_directory", &T::working_directory).defaulted().omit_when_absent(),
                field("nats_url", &T::nats_url).omit_when_absent(),
                field("nats_token", &T::nats_token).omit_when_absent(),
                field("rust_log", &T::rust_log).omit_when_absent(),
                field("subject", &T::subject).defaulted().omit_when_absent(),
                field("payload", &T::payload).defaulted().omit_when_absent(),
                field("code", &T::code).omit_when_absent());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::test_support::FakeWorkerScript);
OZMIRA_CODEC_EXTERN(ozmira_halvo::test_support::FakeWorkerRecord);
