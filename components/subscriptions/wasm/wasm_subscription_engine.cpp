// The subscription engine as the front end's WebAssembly module sees it: plain C functions over
// handles, one per page method and getter (named by the class in lower case, an underscore and
// the page name), one release function per class, and a small memory interface. The thin
// TypeScript layer in src/wasm/subscriptions turns them back into the page classes.
//
// Calling convention, shared with src/wasm/subscriptions/bindings.ts:
// - texts go in as (pointer, byte length) of UTF-8; string lists as one buffer of entries, each a
//   32-bit little-endian byte length followed by the bytes;
// - 64-bit tokens go in and come out as i64 (BigInt on the page);
// - a call that can fail returns 1 and leaves the error's text form in the return area, or 0;
// - other results (a boolean, a 64-bit value and whether it is present, a text or a list) are
//   left in the return area, whose address `ozmira_return_area` gives, until the next call.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_subscriptions/services/subscriptions/subscription_service.hpp"

namespace {

using ozmira_subscriptions::api::subscriptions::subscription_api::EngineResult;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionSnapshot;
using ozmira_subscriptions::services::subscriptions::subscription_service::SubscriptionService;

// The engine behind one page object.
struct WasmSubscriptionEngine {
    SubscriptionService service;
};

// Laid out as bindings.ts reads it: value at 0, flag at 8, text pointer at 12, text length at 16.
struct ReturnArea {
    std::uint64_t value = 0;
    std::uint32_t flag = 0;
    std::uint32_t text_ptr = 0;
    std::uint32_t text_len = 0;
};

ReturnArea g_area;
std::string g_text;  // backs the text slot of the return area

void put_text(std::string text) {
    g_text = std::move(text);
    g_area.text_ptr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_text.data()));
    g_area.text_len = static_cast<std::uint32_t>(g_text.size());
}

template <class Range>
void put_list(const Range& items) {
    std::string out;
    for (const auto& item : items) {
        const auto size = static_cast<std::uint32_t>(item.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
        out.append(item);
    }
    put_text(std::move(out));
}

void put_optional(const std::optional<std::uint64_t>& value) {
    g_area.flag = value.has_value();
    g_area.value = value.value_or(0);
}

std::string_view text(const char* ptr, std::uint32_t len) {
    return {ptr, len};
}

std::vector<std::string> list(const unsigned char* ptr, std::uint32_t len) {
    std::vector<std::string> items;
    std::uint32_t at = 0;
    while (len - at >= 4) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= std::uint32_t{ptr[at + i]} << (8 * i);
        at += 4;
        if (size > len - at) break;  // a malformed buffer: keep what was whole
        items.emplace_back(reinterpret_cast<const char*>(ptr + at), size);
        at += size;
    }
    return items;
}

// 0 with the boolean in the flag slot, or 1 with the error's text.
int finish(const EngineResult<bool>& result) {
    if (!result) {
        put_text(to_string(result.error()));
        return 1;
    }
    g_area.flag = *result;
    return 0;
}

int finish(const EngineResult<void>& result) {
    if (!result) {
        put_text(to_string(result.error()));
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE ReturnArea* ozmira_return_area() {
    return &g_area;
}

// --- SubscriptionEngine ----------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE WasmSubscriptionEngine* subscriptionengine_new() {
    return new WasmSubscriptionEngine();
}

EMSCRIPTEN_KEEPALIVE void subscriptionengine_free(WasmSubscriptionEngine* engine) {
    delete engine;
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_acquire(WasmSubscriptionEngine* e, const char* key,
                                                    std::uint32_t key_len) {
    auto result = e->service.api().acquire(text(key, key_len));
    if (!result) {
        put_text(to_string(result.error()));
        return 1;
    }
    g_area.value = *result;
    return 0;
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_setContracts(
    WasmSubscriptionEngine* e, const char* key, std::uint32_t key_len, std::uint64_t generation,
    std::uint64_t revision, const unsigned char* symbols, std::uint32_t symbols_len) {
    return finish(e->service.api().set_contracts(text(key, key_len), generation, revision,
                                                 list(symbols, symbols_len)));
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_release(WasmSubscriptionEngine* e, const char* key,
                                                    std::uint32_t key_len, std::uint64_t generation,
                                                    std::uint64_t revision) {
    return finish(e->service.api().release(text(key, key_len), generation, revision));
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_releaseSource(WasmSubscriptionEngine* e,
                                                          const char* key, std::uint32_t key_len) {
    return finish(e->service.api().release_source(text(key, key_len)));
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_subscribe(WasmSubscriptionEngine* e, const char* key,
                                                      std::uint32_t key_len,
                                                      const unsigned char* symbols,
                                                      std::uint32_t symbols_len) {
    return finish(e->service.api().subscribe(text(key, key_len), list(symbols, symbols_len)));
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_unsubscribe(WasmSubscriptionEngine* e, const char* key,
                                                        std::uint32_t key_len,
                                                        const unsigned char* symbols,
                                                        std::uint32_t symbols_len) {
    return finish(e->service.api().unsubscribe(text(key, key_len), list(symbols, symbols_len)));
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_replace(WasmSubscriptionEngine* e, const char* key,
                                                    std::uint32_t key_len,
                                                    const unsigned char* symbols,
                                                    std::uint32_t symbols_len) {
    return finish(e->service.api().replace(text(key, key_len), list(symbols, symbols_len)));
}

// A new action object, or null when no action is due.
EMSCRIPTEN_KEEPALIVE SubscriptionAction* subscriptionengine_begin(WasmSubscriptionEngine* e) {
    auto action = e->service.api().begin();
    return action ? new SubscriptionAction(std::move(*action)) : nullptr;
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_complete(WasmSubscriptionEngine* e,
                                                     const SubscriptionAction* action,
                                                     int success) {
    return e->service.api().complete(*action, success != 0) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_clear(WasmSubscriptionEngine* e) {
    return finish(e->service.api().clear());
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_invalidate(WasmSubscriptionEngine* e) {
    return finish(e->service.api().invalidate());
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_resetConnection(WasmSubscriptionEngine* e) {
    return finish(e->service.api().reset_connection());
}

EMSCRIPTEN_KEEPALIVE int subscriptionengine_hasPending(WasmSubscriptionEngine* e) {
    return e->service.api().has_pending() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE SubscriptionSnapshot* subscriptionengine_snapshot(WasmSubscriptionEngine* e) {
    return new SubscriptionSnapshot(e->service.api().snapshot());
}

EMSCRIPTEN_KEEPALIVE void subscriptionengine_desired(WasmSubscriptionEngine* e) {
    put_list(e->service.api().desired());
}

EMSCRIPTEN_KEEPALIVE void subscriptionengine_sources(WasmSubscriptionEngine* e) {
    put_list(e->service.api().sources());
}

EMSCRIPTEN_KEEPALIVE void subscriptionengine_sourceGeneration(WasmSubscriptionEngine* e,
                                                              const char* key,
                                                              std::uint32_t key_len) {
    put_optional(e->service.api().source_generation(text(key, key_len)));
}

EMSCRIPTEN_KEEPALIVE void subscriptionengine_sourceRevision(WasmSubscriptionEngine* e,
                                                            const char* key,
                                                            std::uint32_t key_len) {
    put_optional(e->service.api().source_revision(text(key, key_len)));
}

EMSCRIPTEN_KEEPALIVE std::uint32_t subscriptionengine_ownerCount(WasmSubscriptionEngine* e,
                                                                 const char* symbol,
                                                                 std::uint32_t symbol_len) {
    return static_cast<std::uint32_t>(e->service.api().owner_count(text(symbol, symbol_len)));
}

// --- SubscriptionAction ----------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE void subscriptionaction_free(SubscriptionAction* action) {
    delete action;
}

EMSCRIPTEN_KEEPALIVE std::uint64_t subscriptionaction_id(const SubscriptionAction* a) {
    return a->id;
}
EMSCRIPTEN_KEEPALIVE std::uint64_t subscriptionaction_generation(const SubscriptionAction* a) {
    return a->generation;
}
EMSCRIPTEN_KEEPALIVE std::uint64_t subscriptionaction_revision(const SubscriptionAction* a) {
    return a->revision;
}
EMSCRIPTEN_KEEPALIVE void subscriptionaction_symbols(const SubscriptionAction* a) {
    put_list(a->symbols);
}
EMSCRIPTEN_KEEPALIVE void subscriptionaction_toSubscribe(const SubscriptionAction* a) {
    put_list(a->to_subscribe);
}
EMSCRIPTEN_KEEPALIVE void subscriptionaction_toUnsubscribe(const SubscriptionAction* a) {
    put_list(a->to_unsubscribe);
}

// --- SubscriptionSnapshot --------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE void subscriptionsnapshot_free(SubscriptionSnapshot* snapshot) {
    delete snapshot;
}
EMSCRIPTEN_KEEPALIVE void subscriptionsnapshot_applied(const SubscriptionSnapshot* s) {
    put_list(s->applied);
}
EMSCRIPTEN_KEEPALIVE void subscriptionsnapshot_appliedRevision(const SubscriptionSnapshot* s) {
    put_optional(s->applied_revision);
}
EMSCRIPTEN_KEEPALIVE void subscriptionsnapshot_desired(const SubscriptionSnapshot* s) {
    put_list(s->desired);
}
EMSCRIPTEN_KEEPALIVE std::uint64_t subscriptionsnapshot_desiredRevision(
    const SubscriptionSnapshot* s) {
    return s->desired_revision;
}
EMSCRIPTEN_KEEPALIVE std::uint64_t subscriptionsnapshot_generation(const SubscriptionSnapshot* s) {
    return s->generation;
}
EMSCRIPTEN_KEEPALIVE void subscriptionsnapshot_status(const SubscriptionSnapshot* s) {
    put_text(std::string(to_string(s->status)));
}

}  // extern "C"
