// The shared subscription vectors (tests/vectors/*.json, described in its README.md) as records,
// and the runner that plays their steps on the native engine: the vector test replays every file,
// and the random-sequence generator (random_sequence/) writes its files by playing its draws.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_subscriptions/services/subscriptions/subscription_service.hpp"

namespace subscription_vectors {

namespace codec = ozmira_shared::codec;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionApi;
using ozmira_subscriptions::dtos::subscriptions::subscription_dto::to_string;
using ozmira_subscriptions::services::subscriptions::subscription_service::SubscriptionService;

// Apart from op, what a step needs depends on the op, so the other members may be left out; run
// fills in a default for those it reads. run itself never looks at expect or error: comparing them
// with the Outcome is up to the caller.
struct VectorStep {
    std::string op;
    std::optional<std::string> engine;
    std::optional<std::string> source;
    std::optional<std::string> scope;
    std::optional<std::string> generation;
    std::optional<std::string> revision;
    std::optional<std::vector<std::string>> symbols;
    // A name chosen by the vector file, not the engine's action id: begin stores the action under
    // it and complete finds it again.
    std::optional<std::string> action;
    std::optional<bool> success;
    codec::Value expect;
    std::optional<std::string> error;
};

struct VectorCase {
    std::string name;
    // When given, after every step: an idle engine's applied set is the union of the held sources'
    // symbols, the symbols of this list that some source holds.
    std::optional<std::vector<std::string>> universe;
    std::vector<VectorStep> steps;
};

struct VectorFile {
    std::string description;
    std::vector<VectorCase> cases;
};

}  // namespace subscription_vectors

// The specialisation belongs to ozmira_shared::codec and cannot be declared inside an unrelated
// namespace, so subscription_vectors is closed here and reopened below.
template <>
struct ozmira_shared::codec::Describe<subscription_vectors::VectorStep> {
    using VectorStep = subscription_vectors::VectorStep;
    // expect is not optional in the struct, so it is marked as defaulted: a step that ends in an
    // error is written with error and without expect.
    static constexpr auto decl =
        record<VectorStep>("VectorStep")
            .deny_unknown_members()
            .members(field("op", &VectorStep::op), field("engine", &VectorStep::engine),
                     field("source", &VectorStep::source), field("scope", &VectorStep::scope),
                     field("generation", &VectorStep::generation),
                     field("revision", &VectorStep::revision),
                     field("symbols", &VectorStep::symbols), field("action", &VectorStep::action),
                     field("success", &VectorStep::success),
                     field("expect", &VectorStep::expect).defaulted(),
                     field("error", &VectorStep::error));
};

template <>
struct ozmira_shared::codec::Describe<subscription_vectors::VectorCase> {
    using VectorCase = subscription_vectors::VectorCase;
    static constexpr auto decl =
        record<VectorCase>("VectorCase")
            .deny_unknown_members()
            .members(field("name", &VectorCase::name), field("universe", &VectorCase::universe),
                     field("steps", &VectorCase::steps));
};

template <>
struct ozmira_shared::codec::Describe<subscription_vectors::VectorFile> {
    using VectorFile = subscription_vectors::VectorFile;
    static constexpr auto decl = record<VectorFile>("VectorFile")
                                     .deny_unknown_members()
                                     .members(field("description", &VectorFile::description),
                                              field("cases", &VectorFile::cases));
};

namespace subscription_vectors {

// Tokens travel as decimal text in the vectors, so that JavaScript reads them without loss.
inline codec::Value token(std::uint64_t value) {
    // 18446744073709551615 comes out digit for digit, while a JavaScript number is exact for every
    // integer only up to 2^53.
    return codec::Value(std::to_string(value));
}

inline codec::Value token(const std::optional<std::uint64_t>& value) {
    // The dereferenced value selects the overload above, so this does not call itself. Null stays
    // distinct from "0", which is the revision of a source that was acquired but never given
    // symbols.
    return value ? token(*value) : codec::Value(nullptr);
}

// An absent token counts as 0. Text that does not start with a number makes std::stoull throw
// std::invalid_argument, and too large a number std::out_of_range.
inline std::uint64_t parse_token(const std::optional<std::string>& text) {
    return text ? std::stoull(*text) : 0;
}

// Takes any range whose items convert to std::string. Nothing is sorted here, so the container's
// own iteration order becomes part of the recorded result.
codec::Value list(const auto& items) {
    codec::Value out = codec::Value::array();
    for (const auto& item : items) out.push_back(codec::Value(std::string(item)));
    return out;
}

// The id is rendered too, so a replay matches only if the engine numbers its actions as it did in
// the recording.
inline codec::Value render(const SubscriptionAction& action) {
    codec::Value out = codec::Value::object();
    out.set("id", token(action.id));
    out.set("generation", token(action.generation));
    out.set("revision", token(action.revision));
    out.set("symbols", list(action.symbols));
    out.set("toSubscribe", list(action.to_subscribe));
    out.set("toUnsubscribe", list(action.to_unsubscribe));
    return out;
}

// What a step produced: a value, or the error's text form.
struct Outcome {
    // Null on an error, but also the normal result of several calls, so test error first to tell
    // the two apart.
    codec::Value value;
    std::optional<std::string> error;
};

inline Outcome ok(codec::Value value = nullptr) {
    return {std::move(value), std::nullopt};
}

// A result that can be dereferenced passes its value to render; one without a value calls render
// with no arguments. The choice must be made by if constexpr, since a one-argument render would
// not compile in the other branch.
template <class T, class Render>
Outcome from_result(const T& result, Render render) {
    // This tests the result, not the bool it may hold: a successful call that returned false is
    // rendered as the value false, not as an error.
    if (!result) return {nullptr, to_string(result.error())};
    if constexpr (requires { *result; }) {
        return {render(*result), std::nullopt};
    } else {
        return {render(), std::nullopt};
    }
}

// Engines and begun actions live on between calls of run, so the steps of a case must be played in
// order on one runner.
class VectorRunner {
public:
    VectorRunner() { engines_["main"] = std::make_unique<SubscriptionService>(); }

    Outcome run(const VectorStep& step) {
        const std::string name = step.engine.value_or("main");
        if (step.op == "new") {
            // An engine already under this name is destroyed and replaced by an empty one, which
            // invalidates pointers obtained from api(). This op comes before the lookup because
            // the name need not exist yet.
            engines_[name] = std::make_unique<SubscriptionService>();
            return ok();
        }
        auto found = engines_.find(name);
        // The runner's own failures (no engine, no action, unknown op) use the same error member
        // as the engine's refusals.
        if (found == engines_.end()) return {nullptr, "no engine " + name};
        SubscriptionApi& api = found->second->api();
        const std::string source = step.source.value_or("");
        const std::vector<std::string> symbols = step.symbols.value_or(std::vector<std::string>{});
        const auto boolean = [](bool b) { return codec::Value(b); };
        const auto none = [] { return codec::Value(nullptr); };

        if (step.op == "free") {
            // Actions begun on this engine stay in actions_, so a later step can still offer them
            // to another engine.
            engines_.erase(found);
            return ok();
        }
        if (step.op == "acquire") {
            return from_result(api.acquire(source), [](std::uint64_t g) { return token(g); });
        }
        if (step.op == "setContracts") {
            return from_result(api.set_contracts(source, parse_token(step.generation),
                                                 parse_token(step.revision), symbols),
                               boolean);
        }
        if (step.op == "release") {
            return from_result(
                api.release(source, parse_token(step.generation), parse_token(step.revision)),
                boolean);
        }
        if (step.op == "releaseSource") return from_result(api.release_source(source), boolean);
        if (step.op == "subscribe") return from_result(api.subscribe(source, symbols), boolean);
        if (step.op == "unsubscribe") return from_result(api.unsubscribe(source, symbols), boolean);
        if (step.op == "replace") return from_result(api.replace(source, symbols), boolean);
        if (step.op == "clear") return from_result(api.clear(), none);
        if (step.op == "invalidate") return from_result(api.invalidate(), none);
        if (step.op == "resetConnection") return from_result(api.reset_connection(), none);
        if (step.op == "begin") {
            auto action = api.begin();
            // With no action handed out, the name is not touched: if it was used before, it still
            // refers to the earlier action.
            if (!action) return ok();
            if (step.action) actions_.insert_or_assign(*step.action, *action);
            return ok(render(*action));
        }
        if (step.op == "complete") {
            const auto action = actions_.find(step.action.value_or(""));
            if (action == actions_.end()) return {nullptr, "no action " + step.action.value_or("")};
            // The engine's refusal of a stale or foreign action is the value false, not an error.
            // A missing success counts as a failed action.
            return ok(api.complete(action->second, step.success.value_or(false)));
        }
        if (step.op == "hasPending") return ok(api.has_pending());
        if (step.op == "snapshot") {
            const auto snapshot = api.snapshot();
            codec::Value out = codec::Value::object();
            out.set("applied", list(snapshot.applied));
            out.set("appliedRevision", token(snapshot.applied_revision));
            out.set("desired", list(snapshot.desired));
            out.set("desiredRevision", token(snapshot.desired_revision));
            out.set("generation", token(snapshot.generation));
            out.set("status", codec::Value(std::string(to_string(snapshot.status))));
            return ok(std::move(out));
        }
        if (step.op == "desired") return ok(list(api.desired()));
        if (step.op == "sources") return ok(list(api.sources()));
        if (step.op == "sourceGeneration") return ok(token(api.source_generation(source)));
        if (step.op == "sourceRevision") return ok(token(api.source_revision(source)));
        if (step.op == "ownerCount") {
            // Unlike the tokens, a count is written as a number. The braces reject a narrowing
            // conversion at compile time.
            return ok(codec::Value(std::uint64_t{api.owner_count(step.scope.value_or(""))}));
        }
        return {nullptr, "unknown op " + step.op};
    }

    // The engine of `name`, null when there is none.
    SubscriptionApi* api(const std::string& name = "main") {
        // The runner keeps ownership; the pointer is good until a step frees or replaces that
        // engine.
        auto found = engines_.find(name);
        return found == engines_.end() ? nullptr : &found->second->api();
    }

private:
    std::map<std::string, std::unique_ptr<SubscriptionService>> engines_;
    // Keyed by name alone, across all engines, so one engine can be given an action begun on
    // another.
    std::map<std::string, SubscriptionAction> actions_;
};

// The invariant of an idle engine: its applied set is the union of the held sources' symbols (of
// `universe`, those some source holds). None when it holds, else what differs.
inline std::optional<std::string> idle_invariant_broken(SubscriptionApi& api,
                                                        const std::vector<std::string>& universe) {
    const auto snapshot = api.snapshot();
    // In any other status the applied set may rightly lag behind the held symbols, so there is
    // nothing to check.
    if (to_string(snapshot.status) != std::string_view("Idle")) return std::nullopt;
    std::vector<std::string> held;
    for (const std::string& symbol : universe)
        if (api.owner_count(symbol) > 0) held.push_back(symbol);
    // The vectors are compared element by element, so held is put in ascending order, which
    // applied must already have. With S00 and S01 held but only S01 applied, they differ and the
    // text shows both lists. An applied symbol missing from universe, or a held one listed there
    // twice, also counts as a difference.
    std::sort(held.begin(), held.end());
    const std::vector<std::string> applied(snapshot.applied.begin(), snapshot.applied.end());
    if (applied == held) return std::nullopt;
    return "idle with applied " + codec::value_text(list(applied)) + " but held " +
           codec::value_text(list(held));
}

}  // namespace subscription_vectors
