// Writes a random sequence of engine calls, with the native engine's result of every one, as a
// vector file (tests/vectors/README.md): a seeded generator draws acquires, symbol changes,
// releases, reconcile actions begun and completed (with success or failure), invalidations,
// connection resets and clears over 8 sources and 16 symbols, stale tokens and foreign actions
// among them. Both vector runners replay the file step by step (the WebAssembly module must give
// the same results) and check after every step that an idle engine's applied set is the union of
// the held sources' symbols.
//
//     subscriptions_random_sequence <seed> <steps> > tests/vectors/random-<seed>.json
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../vector_runner.hpp"

namespace {

using namespace subscription_vectors;

constexpr int kSources = 8;
constexpr int kSymbols = 16;

std::string source_name(int i) {
    return "owner-" + std::to_string(i);
}

std::string symbol_name(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "S%02d", i);
    return text;
}

class Draw {
public:
    explicit Draw(std::uint64_t seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    std::string source() {
        // Now and then a key that is blank after trimming: refused.
        if (chance(1)) return chance(50) ? "" : " \t";
        return source_name(below(kSources));
    }

    std::vector<std::string> symbols() {
        std::vector<std::string> out;
        const int count = below(5);
        for (int i = 0; i < count; ++i) out.push_back(symbol_name(below(kSymbols)));
        // Now and then a blank symbol (the whole call is refused) or one to be trimmed.
        if (chance(1)) out.push_back(" ");
        if (chance(2) && !out.empty()) out.front() = " " + out.front() + " ";
        return out;
    }

private:
    std::mt19937_64 random_;
};

// One step drawn against the engine as it stands now, so that its tokens are mostly current and
// sometimes stale.
VectorStep draw_step(Draw& draw, SubscriptionApi& api, int& actions_begun) {
    VectorStep step;
    const auto tokens = [&](bool next_revision) {
        const std::string source = step.source.value_or("");
        const auto generation = api.source_generation(source);
        const auto revision = api.source_revision(source);
        std::uint64_t g = generation.value_or(0);
        std::uint64_t r = revision.value_or(0) + (next_revision ? 1 : 0);
        if (draw.chance(25)) {
            switch (draw.below(4)) {
                case 0:  // an earlier generation, or one never handed out
                    g = g > 1 ? 1 + static_cast<std::uint64_t>(draw.below(static_cast<int>(g - 1)))
                              : 99;
                    break;
                case 1:  // a lower revision
                    r = r > 0 ? r - 1 : 0;
                    break;
                case 2:  // the stored revision again
                    r = revision.value_or(0);
                    break;
                default:  // another source's generation
                    g = api.source_generation(source_name(draw.below(kSources))).value_or(0);
                    break;
            }
        }
        step.generation = std::to_string(g);
        step.revision = std::to_string(r);
    };
    const int pick = draw.below(100);
    if (pick < 8) {
        step.op = "acquire";
        step.source = draw.source();
    } else if (pick < 26) {
        step.op = "setContracts";
        step.source = draw.source();
        tokens(true);
        step.symbols = draw.symbols();
    } else if (pick < 34) {
        step.op = "subscribe";
        step.source = draw.source();
        step.symbols = draw.symbols();
    } else if (pick < 40) {
        step.op = "unsubscribe";
        step.source = draw.source();
        step.symbols = draw.symbols();
    } else if (pick < 48) {
        step.op = "replace";
        step.source = draw.source();
        step.symbols = draw.symbols();
    } else if (pick < 54) {
        step.op = "release";
        step.source = draw.source();
        tokens(false);
    } else if (pick < 58) {
        step.op = "releaseSource";
        step.source = draw.source();
    } else if (pick < 72) {
        step.op = "begin";
        step.action = "a" + std::to_string(++actions_begun);
    } else if (pick < 86) {
        step.op = "complete";
        if (actions_begun == 0) {
            step.op = "hasPending";
        } else {
            // Mostly the last action handed out; sometimes an earlier one, long settled.
            const int which = draw.chance(80) ? actions_begun : 1 + draw.below(actions_begun);
            step.action = "a" + std::to_string(which);
            step.success = draw.chance(80);
        }
    } else if (pick < 88) {
        step.op = "invalidate";
    } else if (pick < 90) {
        step.op = "resetConnection";
    } else if (pick < 91) {
        step.op = "clear";
    } else if (pick < 94) {
        step.op = "snapshot";
    } else if (pick < 96) {
        step.op = "desired";
    } else if (pick < 97) {
        step.op = "sources";
    } else if (pick < 99) {
        step.op = "ownerCount";
        step.scope = symbol_name(draw.below(kSymbols));
    } else {
        step.op = "sourceRevision";
        step.source = source_name(draw.below(kSources));
    }
    return step;
}

// The step as the vector files write it: only the members it has.
codec::Value step_value(const VectorStep& step) {
    codec::Value out = codec::Value::object();
    out.set("op", codec::Value(step.op));
    const auto text = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out.set(name, codec::Value(*value));
    };
    text("source", step.source);
    text("scope", step.scope);
    text("generation", step.generation);
    text("revision", step.revision);
    if (step.symbols) out.set("symbols", list(*step.symbols));
    text("action", step.action);
    if (step.success) out.set("success", codec::Value(*step.success));
    if (step.error) {
        out.set("error", codec::Value(*step.error));
    } else {
        out.set("expect", step.expect);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: subscriptions_random_sequence <seed> <steps>\n";
        return 2;
    }
    const std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int count = std::atoi(argv[2]);
    Draw draw(seed);
    VectorRunner runner;
    VectorCase drawn;
    drawn.name = "seed " + std::to_string(seed) + ", " + std::to_string(count) + " calls";
    drawn.universe.emplace();
    for (int i = 0; i < kSymbols; ++i) drawn.universe->push_back(symbol_name(i));
    // A begun action that the engine did not hand out keeps no name: a later complete of that name
    // would only find no action.
    int actions_begun = 0;
    for (int i = 0; i < count; ++i) {
        SubscriptionApi& api = *runner.api();
        VectorStep step = draw_step(draw, api, actions_begun);
        const Outcome outcome = runner.run(step);
        if (step.op == "begin" && outcome.value.is_null()) {
            --actions_begun;
            step.action.reset();
        }
        if (outcome.error) {
            step.error = outcome.error;
        } else {
            step.expect = outcome.value;
        }
        if (const auto broken = idle_invariant_broken(api, *drawn.universe)) {
            std::cerr << "step " << i + 1 << " (" << step.op << "): " << *broken << "\n";
            return 1;
        }
        drawn.steps.push_back(std::move(step));
    }

    // One step a line, as the other vector files are written.
    std::cout << "{\n  \"description\": \"A random sequence of calls (seed " << seed
              << ") with the native engine's result of each, written by "
                 "tests/random_sequence\",\n  \"cases\": [\n    {\n      \"name\": "
              << codec::value_text(codec::Value(drawn.name))
              << ",\n      \"universe\": " << codec::value_text(list(*drawn.universe))
              << ",\n      \"steps\": [\n";
    for (std::size_t i = 0; i < drawn.steps.size(); ++i) {
        std::cout << "        " << codec::value_text(step_value(drawn.steps[i]))
                  << (i + 1 < drawn.steps.size() ? ",\n" : "\n");
    }
    std::cout << "      ]\n    }\n  ]\n}\n";
    return 0;
}
