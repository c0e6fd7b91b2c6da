// The scriptable stand-in for the worker program `tessaro` (see fake_worker_script.hpp for what
// it reads and writes). It answers on its connection's subjects as its script says and records
// every request it receives, so the desktop program's worker supervision and adapter drivers can
// be tested against real processes and a real NATS server without a broker.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_worker_script.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace {

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
namespace nats_client = ozmira_shared::nats::nats_client;
using ozmira_halvo::test_support::FakeWorkerRecord;
using ozmira_halvo::test_support::FakeWorkerScript;
using ozmira_halvo::test_support::FakeWorkerStep;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> optional_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

struct Identity {
    std::string kind;
    std::string connection_id;
    std::string generation;
    fs::path folder;
};

// One whole line per write, appended: the lines of several processes never interleave.
void record(const Identity& identity, FakeWorkerRecord line) {
    line.pid = static_cast<std::uint32_t>(::getpid());
    line.generation = identity.generation;
    auto text = codec::write_text(line);
    if (!text) return;
    *text += '\n';
    const fs::path path =
        identity.folder / ("fake_worker." + identity.kind + "." + identity.connection_id + ".log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text->data(), text->size());
    ::close(fd);
}

[[noreturn]] void exit_with(const Identity& identity, int code) {
    FakeWorkerRecord line;
    line.event = "exit";
    line.code = code;
    record(identity, std::move(line));
    std::_Exit(code);
}

FakeWorkerScript load_script(const Identity& identity) {
    for (const auto& name :
         {"fake_worker." + identity.kind + "." + identity.connection_id + ".json",
          std::string("fake_worker.json")}) {
        std::ifstream in(identity.folder / name, std::ios::binary);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        auto script = codec::read_text<FakeWorkerScript>(text.str());
        if (!script) {
            std::fprintf(stderr, "fake worker: bad script %s: %s\n", name.c_str(),
                         script.error().text().c_str());
            std::_Exit(3);
        }
        return std::move(*script);
    }
    return {};
}

// The step for the n-th request (from 0) on `subject`; the default when the script has no rule.
std::optional<FakeWorkerStep> step_for(const FakeWorkerScript& script, const std::string& subject,
                                       std::size_t n) {
    for (const auto& rule : script.rules) {
        if (rule.subject != subject) continue;
        if (rule.steps.empty()) return std::nullopt;
        return rule.steps[std::min(n, rule.steps.size() - 1)];
    }
    FakeWorkerStep step;
    if (subject == "sys.ready.req") {
        step.reply_text = R"({"ok":true})";
    } else if (subject == "auth.disconnect.req") {
        step.reply_text = R"({"ok":true})";
        step.exit = 0;
    } else {
        return std::nullopt;
    }
    return step;
}

std::optional<std::string> body_of(const std::optional<codec::Value>& value,
                                   const std::optional<std::string>& text) {
    if (text) return text;
    if (value) return codec::value_text(*value);
    return std::nullopt;
}

// The request's operation id in place of every "$operation_id" of a text.
std::string with_operation_id(std::string text, const std::string& request) {
    std::string id;
    if (auto value = codec::parse_value(request); value && value->is_object()) {
        if (const codec::Value* operation = value->find("operation");
            operation && operation->is_object()) {
            if (const codec::Value* found = operation->find("operation_id");
                found && found->is_string())
                id = found->as_string();
        }
    }
    const std::string marker = "$operation_id";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + id.size()))
        text.replace(at, marker.size(), id);
    return text;
}

// The worker's own generation in place of every quoted "$worker_generation" of a text (a
// snapshot names the process that answers it, and a test cannot know the number in advance).
std::string with_worker_generation(std::string text, const std::string& generation) {
    const std::string marker = "\"$worker_generation\"";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + generation.size()))
        text.replace(at, marker.size(), generation);
    return text;
}

// The worker's own route identity in place of every "$target" of an event's text: what a real
// worker puts beside the events the desktop program checks against the running worker.
std::string with_own_target(std::string text, const Identity& identity) {
    const std::string marker = "$target";
    const std::string target = R"({"adapter_type":")" + identity.kind + R"(","connection_id":")" +
                               identity.connection_id + R"(","worker_generation":)" +
                               identity.generation + "}";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + target.size()))
        text.replace(at, marker.size(), target);
    return text;
}

// Answers the requests of one subscription. Each subscription counts its own subjects' requests:
// a subject is only ever delivered to one of them.
boost::asio::awaitable<void> serve_subscription(const Identity& identity,
                                                const FakeWorkerScript& script,
                                                nats_client::NatsClient client, std::string prefix,
                                                nats_client::NatsSubscription subscription) {
    std::map<std::string, std::size_t> counts;
    while (auto message = co_await subscription.next()) {
        const std::string subject = message->subject.substr(prefix.size());
        // Its own events come back through the wildcard subscription; a worker receives none.
        if (subject.ends_with(".evt")) continue;
        if (!script.quiet) {
            FakeWorkerRecord line;
            line.event = "request";
            line.subject = message->subject;
            line.payload = message->payload;
            record(identity, std::move(line));
        }

        auto& cursor = counts[subject];
        auto step = step_for(script, subject, cursor);
        if (step && step->until_payload_contains) {
            // A holding step stays until the awaited request, which the next step answers.
            if (message->payload.find(*step->until_payload_contains) != std::string::npos) {
                ++cursor;
                step = step_for(script, subject, cursor);
                ++cursor;
            }
        } else {
            ++cursor;
        }
        if (!step) continue;
        if (step->delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step->delay_ms));
        if (auto reply = body_of(step->reply, step->reply_text); reply && !message->reply.empty()) {
            if (step->echo_operation_id) *reply = with_operation_id(*reply, message->payload);
            *reply = with_worker_generation(std::move(*reply), identity.generation);
            (void)client.publish(message->reply, *reply);
        }
        for (const auto& event : step->publish) {
            if (event.delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(event.delay_ms));
            if (auto body = body_of(event.body, event.body_text)) {
                if (step->echo_operation_id) *body = with_operation_id(*body, message->payload);
                *body = with_own_target(*body, identity);
                (void)client.publish(prefix + event.subject, *body);
            }
        }
        if (!script.quiet || step->exit) (void)client.flush(std::chrono::seconds(10));
        if (step->exit) exit_with(identity, *step->exit);
    }
}

boost::asio::awaitable<void> serve(const Identity& identity, const FakeWorkerScript& script,
                                   nats_client::NatsClient client, std::string prefix) {
    std::vector<std::string> patterns{">"};
    if (script.listen) {
        patterns = {"sys.ready.req", "auth.disconnect.req"};
        patterns.insert(patterns.end(), script.listen->begin(), script.listen->end());
    }
    std::vector<nats_client::NatsSubscription> subscriptions;
    for (const auto& pattern : patterns) {
        auto subscription = client.subscribe(prefix + pattern);
        if (!subscription) {
            std::fprintf(stderr, "fake worker: subscribe failed: %s\n",
                         subscription.error().text.c_str());
            exit_with(identity, 4);
        }
        subscriptions.push_back(std::move(*subscription));
    }
    (void)client.flush(std::chrono::seconds(10));
    const auto executor = co_await boost::asio::this_coro::executor;
    for (std::size_t i = 1; i < subscriptions.size(); ++i)
        (void)ozmira_shared::async::spawn(
            executor,
            serve_subscription(identity, script, client, prefix, std::move(subscriptions[i])));
    co_await serve_subscription(identity, script, client, prefix, std::move(subscriptions[0]));
}

}  // namespace

// Takes SIGTERM on a thread of its own (blocked everywhere else), where it may write its record.
void watch_stop_requests(const Identity& identity, bool ignore) {
    std::thread([identity, ignore] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0) continue;
            FakeWorkerRecord line;
            line.event = "stop_request";
            record(identity, std::move(line));
            if (!ignore) exit_with(identity, 0);
        }
    }).detach();
}

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that every thread inherits the mask: a stop request
    // that comes before its watch is held until the watch takes it.
    sigset_t stop_requests;
    sigemptyset(&stop_requests);
    sigaddset(&stop_requests, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop_requests, nullptr);
    Identity identity;
    FakeWorkerRecord start;
    start.event = "start";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        start.arguments.push_back(argument);
        if (i + 1 < argc && argument == "--tessaro") identity.kind = argv[i + 1];
        if (i + 1 < argc && argument == "--broker-instance") identity.connection_id = argv[i + 1];
    }
    identity.generation = environment("OZMIRA_WORKER_GENERATION");
    identity.folder = fs::current_path();
    start.working_directory = identity.folder.string();
    start.nats_url = optional_environment("OZMIRA_NATS_URL");
    start.nats_token = optional_environment("OZMIRA_NATS_TOKEN");
    start.rust_log = optional_environment("RUST_LOG");
    record(identity, std::move(start));

    const FakeWorkerScript script = load_script(identity);
    watch_stop_requests(identity, script.ignore_stop_request);
    if (script.exit_at_start) exit_with(identity, *script.exit_at_start);
    if (script.start_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.start_delay_ms));

    auto scope =
        ozmira_shared::nats::broker_subject_scope("broker", identity.kind, identity.connection_id);
    if (!scope) exit_with(identity, 2);
    const std::string prefix =
        scope->namespace_() + "." + scope->adapter() + "." + scope->instance() + ".";

    nats_client::NatsClientSettings settings;
    settings.url = environment("OZMIRA_NATS_URL");
    settings.user = std::string(nats_client::kLocalNatsUser);
    settings.password = environment("OZMIRA_NATS_TOKEN");
    auto client = nats_client::NatsClient::connect(settings);
    if (!client) {
        std::fprintf(stderr, "fake worker: connect failed: %s\n", client.error().text.c_str());
        exit_with(identity, 5);
    }
    ozmira_shared::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    (void)runtime.block_on(serve(identity, script, *client, prefix));
    exit_with(identity, 0);
}
