/*
 * Turns each save, load or remove into one self-contained exchange with the Secret Service through
 * libsecret's blocking calls. A public method sets up a CallContext, opens an OpenEntry and runs
 * the operation on it; trouble while opening is reported as step `open`, anything later as
 * `access`. Loading and removing share `unlocked_items`, which searches, unlocks what is locked
 * and searches again. What GLib hands out is held by unique_ptr aliases with small deleters, so
 * early returns release it too.
 */
#include "platform/credential_store/secret_service_backend.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

namespace ozmira_halvo::platform::credential_store {

using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

// Shared by two cases: no session bus can be reached, or the bus is there but nobody on it
// provides the service.
constexpr const char* kNoSecretServiceText = "no Secret Service is running on the session bus: ";

// SECRET_SCHEMA_NONE makes the schema's name part of the match, so another program's item with the
// same two attributes is not found. For the same reason, renaming the schema or an attribute would
// leave the passwords already stored unfound. The row with the null name ends the attribute list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "org.ozmira.halvo.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees the nodes and drops one reference on each item. GLib's empty list is a null pointer, so a
// null ItemList means that nothing matched.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The error's own text, without the "GDBus.Error:<name>: " that GLib puts before a remote one.
std::string error_text(GError* error) {
    // Null gets here when a call reports failure by its return value but sets no error. Stripping
    // edits the message in place, which is why the parameter is not const.
    if (error == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message != nullptr ? error->message : "unknown error";
}

CredentialFailure access_failure(std::string_view what, GError* error) {
    return CredentialFailure{CredentialStep::access, std::string(what) + error_text(error)};
}
CredentialFailure access_failure(std::string text) {
    return CredentialFailure{CredentialStep::access, std::move(text)};
}
CredentialFailure open_failure(std::string_view what, GError* error) {
    return CredentialFailure{CredentialStep::open, std::string(what) + error_text(error)};
}

// A null error matches neither code and gives false.
bool names_missing_service(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// D-Bus texts are UTF-8 without NUL; anything else would never reach the service intact.
bool bus_text(std::string_view text) {
    // The names are later passed as C strings, which end at the first NUL: an account of "alice",
    // NUL, "x" would otherwise be looked up as "alice".
    return text.find('\0') == std::string_view::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// One call's main context: whatever the call's objects leave to be dispatched (signal
// subscriptions' clean-up, idle completions) runs when the call ends, on the calling thread.
class CallContext {
public:
    // From here on, asynchronous work that GLib starts on this thread is tied to this context
    // instead of the global one.
    CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;
    ~CallContext() {
        // FALSE means do not wait: the loop runs what is ready and ends when nothing is. It has to
        // come before the pop and the unref, after which nobody would run this context again.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

private:
    GMainContext* context_;
};

// The entry of one call: the bus and a session with the service, then the entry's items.
// Declared after the CallContext of its call, so it is gone before the context is drained.
class OpenEntry {
public:
    static CredentialResult<std::unique_ptr<OpenEntry>> open(std::string_view service,
                                                             std::string_view account) {
        if (!bus_text(service) || !bus_text(account))
            return Err(CredentialFailure{
                CredentialStep::open,
                "the entry's name is not UTF-8 text without NUL characters, which the Secret "
                "Service cannot hold"});
        // The connection libsecret uses, held for the call.
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        ErrorPtr bus_error(raw);
        if (bus == nullptr) return Err(open_failure(kNoSecretServiceText, bus_error.get()));
        // Set on each call, because the shared connection may be a new object since the last one.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // GLib wants a null error on entry, and `bus_error` already owns whatever the first call
        // left here.
        raw = nullptr;
        // Asking for the session now makes a failure to negotiate one an `open` failure, instead
        // of letting it surface in the later store or search.
        SecretService* proxy = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                        SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        ErrorPtr open_error(raw);
        if (proxy == nullptr || open_error) {
            // No OpenEntry exists yet to drop these references, so this path releases them by
            // hand.
            if (proxy != nullptr) g_object_unref(proxy);
            g_object_unref(bus);
            if (names_missing_service(open_error.get()))
                return Err(open_failure(kNoSecretServiceText, open_error.get()));
            return Err(open_failure("the Secret Service could not be opened: ", open_error.get()));
        }
        return std::unique_ptr<OpenEntry>(
            new OpenEntry(bus, proxy, std::string(service), std::string(account)));
    }

    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;
    ~OpenEntry() {
        g_object_unref(service_);
        g_object_unref(bus_);
    }

    CredentialResult<void> save(std::string_view secret) const {
        if (!bus_text(secret))
            return Err(access_failure("the secret is not UTF-8 text without NUL characters"));
        // The length is passed explicitly because a string_view need not end in NUL.
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        // What a keyring manager displays, such as "alice (org.ozmira.halvo.login)". Lookups go by
        // the attributes, never by this label.
        const std::string label = account_ + " (" + service_name_ + ")";
        auto attributes = this->attributes();
        GError* raw = nullptr;
        // An item in the default collection with the same attributes is updated, so saving again
        // does not pile up items there.
        const gboolean stored = secret_service_store_sync(
            service_, credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (!stored || error)
            return Err(access_failure("the secret could not be stored: ", error.get()));
        return Ok;
    }

    CredentialResult<std::optional<std::string>> load() const {
        auto items = unlocked_items();
        if (!items) return Err(std::move(items).error());
        if (!*items) return std::optional<std::string>();
        // When several items match, the first one listed is read, whereas `remove` deletes them
        // all.
        auto* item = static_cast<SecretItem*>((*items)->data);
        // The search already asked for the secrets, so this is usually enough; an item that came
        // without one is loaded on its own below.
        ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            GError* raw = nullptr;
            const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
            ErrorPtr error(raw);
            if (!loaded || error)
                return Err(access_failure("the secret could not be read: ", error.get()));
            value.reset(secret_item_get_secret(item));
        }
        if (!value) return Err(access_failure("the secret could not be read: none was handed out"));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        std::string text(bytes, length);
        // Another program can have written the item, so its bytes are checked before they are
        // passed on as text.
        if (!bus_text(text)) return Err(access_failure("the stored secret is not UTF-8 text"));
        return std::optional<std::string>(std::move(text));
    }

    CredentialResult<void> remove() const {
        auto items = unlocked_items();
        if (!items) return Err(std::move(items).error());
        // A null list skips the loop, which is how an absent entry counts as deleted. The first
        // failure ends the loop, and items deleted before it stay deleted.
        for (GList* at = items->get(); at != nullptr; at = at->next) {
            GError* raw = nullptr;
            const gboolean deleted =
                secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &raw);
            ErrorPtr error(raw);
            if (!deleted || error)
                return Err(access_failure("the secret could not be deleted: ", error.get()));
        }
        return Ok;
    }

private:
    // Takes over the caller's reference to the bus and to the service; the destructor gives both
    // back.
    OpenEntry(GDBusConnection* bus, SecretService* service, std::string service_name,
              std::string account)
        : bus_(bus),
          service_(service),
          service_name_(std::move(service_name)),
          account_(std::move(account)) {}

    TablePtr attributes() const {
        return TablePtr(secret_attributes_build(credential_schema(), "service",
                                                service_name_.c_str(), "account", account_.c_str(),
                                                nullptr));
    }

    // Without SECRET_SEARCH_ALL only one match would come back. A null list can mean either no
    // match or a failed search, so the error alone decides which it was.
    CredentialResult<ItemList> search() const {
        auto attributes = this->attributes();
        GError* raw = nullptr;
        ItemList items(secret_service_search_sync(
            service_, credential_schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &raw));
        ErrorPtr error(raw);
        if (error) return Err(access_failure("the store could not be searched: ", error.get()));
        return items;
    }

    static bool any_locked(GList* items) {
        for (GList* at = items; at != nullptr; at = at->next)
            if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return true;
        return false;
    }

    // Every item of the entry, unlocked; none when no item matches. Locked items are unlocked
    // through the service first; an item that stays locked fails the whole call.
    CredentialResult<ItemList> unlocked_items() const {
        auto items = search();
        // A failed search, an empty result and a result with nothing locked are all returned as
        // they are, without any prompt.
        if (!items || !*items || !any_locked(items->get())) return items;
        GList* locked = nullptr;
        for (GList* at = items->get(); at != nullptr; at = at->next)
            if (secret_item_get_locked(static_cast<SecretItem*>(at->data)))
                locked = g_list_append(locked, at->data);
        GError* raw = nullptr;
        const gint unlocked = secret_service_unlock_sync(service_, locked, nullptr, nullptr, &raw);
        // `locked` only borrows the items that `items` owns, so its nodes are freed and the items
        // are not.
        g_list_free(locked);
        ErrorPtr error(raw);
        if (error)
            return Err(access_failure(
                "the keyring holding the secret is locked and could not be unlocked: ",
                error.get()));
        // The items' state as the service sees it now, not as it was when they were found.
        items = search();
        if (!items || !*items || !any_locked(items->get())) return items;
        // Zero unlocked without an error is taken as a dismissed prompt. If one of two locked
        // items was opened, the count is 1 and the more general message below applies.
        if (unlocked == 0)
            return Err(access_failure(
                "the keyring holding the secret is locked and its unlock prompt was dismissed: "
                "user canceled the operation"));
        return Err(access_failure("the keyring holding the secret stays locked"));
    }

    GDBusConnection* bus_;
    SecretService* service_;
    std::string service_name_;
    std::string account_;
};

}  // namespace

// The names are checked in `open` but the secret only in the entry's own `save`, so a malformed
// secret is reported as an `access` failure, and only once the service has been reached.
CredentialResult<void> SecretServiceBackend::save(std::string_view service,
                                                  std::string_view account,
                                                  std::string_view secret) const {
    CallContext context;
    auto entry = OpenEntry::open(service, account);
    if (!entry) return Err(std::move(entry).error());
    return (*entry)->save(secret);
}

// May block for as long as the user leaves an unlock prompt unanswered.
CredentialResult<std::optional<std::string>> SecretServiceBackend::load(
    std::string_view service, std::string_view account) const {
    CallContext context;
    auto entry = OpenEntry::open(service, account);
    if (!entry) return Err(std::move(entry).error());
    return (*entry)->load();
}

CredentialResult<void> SecretServiceBackend::remove(std::string_view service,
                                                    std::string_view account) const {
    CallContext context;
    auto entry = OpenEntry::open(service, account);
    if (!entry) return Err(std::move(entry).error());
    return (*entry)->remove();
}

}  // namespace ozmira_halvo::platform::credential_store
