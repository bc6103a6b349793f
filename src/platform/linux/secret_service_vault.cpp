// The vault on the Secret Service (GNOME Keyring, KeePassXC, KWallet...) through libsecret.
//
// An entry is one item in the default collection whose attributes `service` and `username` hold
// the two names (deleting it clears every collection); it is found by those attributes alone,
// whatever schema name it carries, so the desktop's own tools (`secret-tool lookup service ...
// username ...`) see the same item. Nothing here ever unlocks or creates a collection, since that
// would show a prompt: a missing or locked default collection is a failure, and the caller falls
// back to its file; so is a bus on which nobody serves the Secret Service or a service that does
// not answer, but those already when the entry is opened. Every call is cancelled after a few
// seconds, so an unresponsive service cannot hold the window.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/glib_ptr.h"
#include "platform/vault.h"

namespace tallowfen {
namespace {

constexpr std::chrono::seconds kCallLimit{5};
constexpr const char* kItemLabel = "Tallowfen Agent device credentials";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "username";
constexpr const char* kConnectStep = "cannot connect to the Secret Service";

// Matches the two attributes only: items written by other tools carry other schema names.
SecretSchema entry_schema() {
  SecretSchema schema{};
  schema.name = "org.tallowfen.Agent.Credentials";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// A cancellable that a watchdog thread cancels once the time limit has passed. GLib's own D-Bus
// time-out is 25 s and some calls wait for it twice; the window cannot wait that long.
class Deadline {
 public:
  // Starts the watchdog. A thread that cannot start is a vault failure, not an exception: this
  // runs under GTK callbacks, where one would end the process.
  static Result<Deadline> start() {
    try {
      return Deadline();
    } catch (const std::system_error& error) {
      return fail(std::string("cannot time the Secret Service call: ") + error.what());
    }
  }

  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  Deadline()
      : cancellable_(g_cancellable_new()),
        watchdog_([cancellable = cancellable_.get()](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, stop, kCallLimit, [&stop] { return stop.stop_requested(); })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}

  glib::ObjectPtr<GCancellable> cancellable_;
  std::jthread watchdog_;  // last member: stopped and joined before the cancellable goes
};

// What the bus answers when nobody owns a name and nothing can be started for it, or what GLib
// answers once the bus connection is gone.
bool nobody_on_the_name(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  // The bus's activation errors (a service file whose program fails) run from SPAWN_EXEC_FAILED
  // to SPAWN_NO_MEMORY in GLib's enumeration.
  return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
         error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         (error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
          error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY);
}

// "<step>: <cause>", where a cancellation can only be the deadline.
Error failure(std::string_view step, GError* raw) {
  glib::ErrorPtr error(raw);
  std::string text(step);
  text += ": ";
  if (!error) {
    text += "unknown error";
  } else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    text += "no answer from the Secret Service within " + std::to_string(kCallLimit.count()) +
            " seconds";
  } else {
    text += error->message;
  }
  return fail(std::move(text));
}

// GLib makes the service's proxy even when nobody owns its name, so this asks whether anyone is
// there to answer: one of the service's own properties, from the owner or from one that the bus
// starts for it (a ping would not do: GLib answers pings on a thread of its own, however stuck
// the service is). Nobody on the name, or nobody answering in time (a stopped or hung daemon),
// fails: such a vault is away, which its callers must tell from one that answers and refuses. A
// service that answers oddly is there all the same, and the entry's calls say what is wrong.
Result<void> reach(SecretService* service, const Deadline& deadline) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GError* raw = nullptr;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
      g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &raw));
  glib::ErrorPtr error(raw);
  if (error && (nobody_on_the_name(error.get()) ||
                g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    return failure(kConnectStep, error.release());
  }
  return {};
}

class SecretServiceEntry final : public VaultEntry {
 public:
  SecretServiceEntry(glib::ObjectPtr<SecretService> service, std::string service_name,
                     std::string user)
      : service_(std::move(service)),
        service_name_(std::move(service_name)),
        user_(std::move(user)),
        schema_(entry_schema()) {}

  Result<std::optional<std::string>> read() override {
    auto started = Deadline::start();
    if (!started) return std::move(started).take_error();
    const Deadline& deadline = *started;
    auto collection = default_collection(deadline);
    if (!collection) return std::move(collection).take_error();
    auto items = find_items(collection->get(), SECRET_SEARCH_NONE, deadline);
    if (!items) return std::move(items).take_error();
    if (!items->get()) return std::optional<std::string>();
    return secret_text(SECRET_ITEM(items->get()->data), deadline);
  }

  Result<void> write(std::string_view secret) override {
    auto started = Deadline::start();
    if (!started) return std::move(started).take_error();
    const Deadline& deadline = *started;
    auto collection = default_collection(deadline);
    if (!collection) return std::move(collection).take_error();
    auto items = find_items(collection->get(), SECRET_SEARCH_ALL, deadline);
    if (!items) return std::move(items).take_error();

    glib::SecretValuePtr value(secret_value_new(secret.data(), secret.size(), "text/plain"));
    GError* error = nullptr;
    if (!items->get()) {
      auto attributes = attribute_table();
      glib::ObjectPtr<SecretItem> created(secret_item_create_sync(
          collection->get(), &schema_, attributes.get(), kItemLabel, value.get(),
          SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &error));
      if (!created) return failure("cannot create the keyring item", error);
      return {};
    }
    // Update the first item in place (no moment without an entry); copies would shadow it.
    GList* first = items->get();
    if (!secret_item_set_secret_sync(SECRET_ITEM(first->data), value.get(), deadline.cancellable(),
                                     &error)) {
      return failure("cannot write the keyring item", error);
    }
    for (GList* extra = first->next; extra; extra = extra->next) {
      if (!secret_item_delete_sync(SECRET_ITEM(extra->data), deadline.cancellable(), &error)) {
        return failure("cannot delete a duplicate keyring item", error);
      }
    }
    return {};
  }

  // Every copy goes, not only the default keyring's: one left in another keyring (from a time it
  // was the default) would load again once that keyring is the default once more.
  Result<VaultDeletion> remove() override {
    auto started = Deadline::start();
    if (!started) return std::move(started).take_error();
    const Deadline& deadline = *started;
    auto default_one = find_default_collection(deadline);
    if (!default_one) return std::move(default_one).take_error();
    // The service's own search covers every keyring, locked ones too (attributes are not
    // secret); without the unlock flag it never prompts.
    auto attributes = attribute_table();
    GError* error = nullptr;
    glib::ObjectListPtr items(secret_service_search_sync(service_.get(), &schema_, attributes.get(),
                                                         SECRET_SEARCH_ALL, deadline.cancellable(),
                                                         &error));
    if (error) return failure("cannot search the keyrings", error);
    const char* kept = nullptr;
    for (GList* each = items.get(); each; each = each->next) {
      auto* item = SECRET_ITEM(each->data);
      if (secret_item_get_locked(item)) {
        // Deleting it would need the keyring unlocked, which needs a prompt.
        if (!kept) kept = in_collection(item, default_one->get()) ? kLockedDefault : kLockedOther;
        continue;
      }
      if (!secret_item_delete_sync(item, deadline.cancellable(), &error)) {
        return failure("cannot delete the keyring item", error);
      }
    }
    if (kept) return fail(kept);
    return items ? VaultDeletion::kDeleted : VaultDeletion::kNoEntry;
  }

 private:
  static constexpr const char* kNoDefault = "the Secret Service has no default keyring";
  static constexpr const char* kLockedDefault = "the default keyring is locked";
  static constexpr const char* kLockedOther = "a locked keyring holds the entry";

  // Whether `item` belongs to `collection` (none: it does not): its object path lies below the
  // collection's.
  static bool in_collection(SecretItem* item, SecretCollection* collection) {
    if (collection == nullptr) return false;
    const std::string_view item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    const std::string prefix =
        std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection))) + "/";
    return item_path.starts_with(prefix);
  }

  // The default collection, or null when the service has none.
  Result<glib::ObjectPtr<SecretCollection>> find_default_collection(const Deadline& deadline) {
    GError* error = nullptr;
    glib::ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
    if (error) return failure("cannot find the default keyring", error);
    return collection;
  }

  // The default collection, only when it exists and is unlocked: a search that finds nothing
  // means "no entry" only then, and writing never needs to unlock or create one.
  Result<glib::ObjectPtr<SecretCollection>> default_collection(const Deadline& deadline) {
    auto collection = find_default_collection(deadline);
    if (!collection) return collection;
    if (!collection->get()) return fail(kNoDefault);
    if (secret_collection_get_locked(collection->get())) return fail(kLockedDefault);
    return collection;
  }

  // Items of the collection with both attributes; an empty list (null) when there are none.
  Result<glib::ObjectListPtr> find_items(SecretCollection* collection, SecretSearchFlags flags,
                                         const Deadline& deadline) {
    auto attributes = attribute_table();
    GError* error = nullptr;
    glib::ObjectListPtr items(secret_collection_search_sync(collection, &schema_, attributes.get(),
                                                            flags, deadline.cancellable(), &error));
    if (error) return failure("cannot search the keyring", error);
    return items;
  }

  Result<std::optional<std::string>> secret_text(SecretItem* item, const Deadline& deadline) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error)) {
      return failure("cannot read the keyring item", error);
    }
    glib::SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return fail("the keyring item has no secret");
    if (!secret_value_get_text(value.get())) return fail("the keyring item does not hold text");
    gsize length = 0;
    glib::PasswordPtr password(secret_value_unref_to_password(value.release(), &length));
    return std::optional<std::string>(std::in_place, password.get(), length);
  }

  glib::HashTablePtr attribute_table() const {
    glib::HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>(kServiceAttribute),
                        const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>(kUserAttribute),
                        const_cast<char*>(user_.c_str()));
    return table;
  }

  glib::ObjectPtr<SecretService> service_;
  std::string service_name_;
  std::string user_;
  SecretSchema schema_;
};

class SecretServiceVault final : public Vault {
 public:
  Result<std::unique_ptr<VaultEntry>> open(std::string_view service,
                                           std::string_view user) override {
    auto started = Deadline::start();
    if (!started) return std::move(started).take_error();
    const Deadline& deadline = *started;
    GError* error = nullptr;
    glib::ObjectPtr<SecretService> proxy(
        secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &error));
    if (!proxy) return failure(kConnectStep, error);
    if (auto reached = reach(proxy.get(), deadline); !reached) {
      return std::move(reached).take_error();
    }
    return std::unique_ptr<VaultEntry>(std::make_unique<SecretServiceEntry>(
        std::move(proxy), std::string(service), std::string(user)));
  }
};

}  // namespace

std::unique_ptr<Vault> system_vault() {
  return std::make_unique<SecretServiceVault>();
}

}  // namespace tallowfen
