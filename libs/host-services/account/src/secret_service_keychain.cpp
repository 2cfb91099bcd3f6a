// The Secret Service through libsecret. Searches never ask to unlock, so a locked item or
// collection stays locked and reads fail; only `recover` asks the service to unlock, which may
// show its prompt.

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "orvane/base/try.hpp"
#include "orvane/host-services/account_keychain.hpp"
#include "orvane/host-services/loaded_library.hpp"

namespace orvane::host_services {
namespace {

// libsecret (with the GLib it needs), loaded on the keychain's first use (see loaded_library.hpp).
struct Secret {
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_list_free_full) list_free_full;
  decltype(&::g_list_length) list_length;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_sync) service_search_sync;
  decltype(&::secret_service_unlock_sync) service_unlock_sync;
  decltype(&::secret_item_get_locked) item_get_locked;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_item_set_secret_sync) item_set_secret_sync;
  decltype(&::secret_item_create_sync) item_create_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_get_locked) collection_get_locked;
};

// Either the complete function table, or no table and the reason in failure.
struct LoadedSecret {
  std::optional<Secret> library;
  base::Error failure;
};

LoadedSecret load_secret() {
  LoadedSecret loaded;
  auto opened = LoadedLibrary::open("libsecret-1.so.0");
  if (!opened) {
    loaded.failure = std::move(opened).error();
    return loaded;
  }
  Secret secret{};
  base::Error& failure = loaded.failure;
  // The chain stops at the first name that is missing, so failure describes that one. The GLib
  // names are looked up through the same handle, since libsecret depends on GLib.
  const bool found = opened->find("g_error_free", secret.error_free, failure) &&
                     opened->find("g_object_unref", secret.object_unref, failure) &&
                     opened->find("g_list_free_full", secret.list_free_full, failure) &&
                     opened->find("g_list_length", secret.list_length, failure) &&
                     opened->find("g_hash_table_new", secret.hash_table_new, failure) &&
                     opened->find("g_hash_table_insert", secret.hash_table_insert, failure) &&
                     opened->find("g_hash_table_unref", secret.hash_table_unref, failure) &&
                     opened->find("g_str_hash", secret.str_hash, failure) &&
                     opened->find("g_str_equal", secret.str_equal, failure) &&
                     opened->find("secret_service_get_sync", secret.service_get_sync, failure) &&
                     opened->find("secret_service_search_sync", secret.service_search_sync, failure) &&
                     opened->find("secret_service_unlock_sync", secret.service_unlock_sync, failure) &&
                     opened->find("secret_item_get_locked", secret.item_get_locked, failure) &&
                     opened->find("secret_item_get_secret", secret.item_get_secret, failure) &&
                     opened->find("secret_item_set_secret_sync", secret.item_set_secret_sync, failure) &&
                     opened->find("secret_item_create_sync", secret.item_create_sync, failure) &&
                     opened->find("secret_value_new", secret.value_new, failure) &&
                     opened->find("secret_value_get", secret.value_get, failure) &&
                     opened->find("secret_value_unref", secret.value_unref, failure) &&
                     opened->find("secret_collection_for_alias_sync", secret.collection_for_alias_sync, failure) &&
                     opened->find("secret_collection_get_locked", secret.collection_get_locked, failure);
  // The table is handed over only when every lookup succeeded, so code that gets one never meets a
  // null function pointer.
  if (found) loaded.library = secret;
  return loaded;
}

// The static makes loading happen once, even with several threads arriving together. A failure is
// kept as well: later calls report the same reason and do not try to load again.
const LoadedSecret& loaded_secret() {
  static const LoadedSecret loaded = load_secret();
  return loaded;
}

// Set once `secret_library` answered; every use below follows that.
const Secret& lib() { return *loaded_secret().library; }

// The gate to pass before anything calls lib(), which dereferences the optional without a check.
// connect_secret_service goes through it first, and every keychain operation starts there.
std::expected<const Secret*, base::Error> secret_library() {
  const LoadedSecret& loaded = loaded_secret();
  if (!loaded.library)
    return std::unexpected(base::Error(std::string(keychain_unavailable_code),
                                       "libsecret could not be loaded: " + std::string(loaded.failure.message())));
  return &*loaded.library;
}

// With DONT_MATCH_NAME a search compares only the service and account attributes, so an item
// stored under another schema name but with the same two values is found too. The entry with the
// null name ends the attribute list.
const SecretSchema& account_login_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return schema;
}

// Takes over error and frees it after copying its message, so callers must not use it afterwards.
// Null is accepted for failures that come from a state, such as a locked item, and then the
// message is just the given text.
std::unexpected<base::Error> keychain_failure(std::string_view code, std::string_view what, GError* error) {
  std::string message(what);
  if (error != nullptr) {
    message += ": ";
    message += error->message;
    lib().error_free(error);
  }
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

// Drops one reference, so it may only hold pointers for which the caller received a reference of
// its own.
struct GObjectDeleter {
  void operator()(gpointer object) const { lib().object_unref(object); }
};
template <typename T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter>;

// Releases the list nodes and the reference held on each item. An item taken from the list is
// therefore valid only as long as the list is. An empty GList is a null pointer, for which
// unique_ptr calls no deleter.
struct ItemListDeleter {
  void operator()(GList* items) const { lib().list_free_full(items, lib().object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct AttributesDeleter {
  void operator()(GHashTable* table) const { lib().hash_table_unref(table); }
};

// The table is created without destroy functions and stores bare pointers, so it owns none of its
// strings. The entry must outlive the returned table and keep its strings unchanged meanwhile.
std::unique_ptr<GHashTable, AttributesDeleter> attributes_of(const KeychainEntry& entry) {
  GHashTable* table = lib().hash_table_new(lib().str_hash, lib().str_equal);
  lib().hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  lib().hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
  return std::unique_ptr<GHashTable, AttributesDeleter>(table);
}

std::expected<GObjectPointer<SecretService>, base::Error> connect_secret_service() {
  ORVANE_TRY_VOID(secret_library());
  GError* error = nullptr;
  // The open session is what secrets are transferred through, so it is requested here, before any
  // search loads them.
  SecretService* service = lib().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return keychain_failure(keychain_unavailable_code, "no Secret Service answered", error);
  return GObjectPointer<SecretService>(service);
}

// The items of the entry, with their secrets loaded where they are unlocked.
std::expected<ItemList, base::Error> find_items(SecretService* service, const KeychainEntry& entry) {
  GError* error = nullptr;
  auto attributes = attributes_of(entry);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = lib().service_search_sync(service, &account_login_schema(), attributes.get(), flags, nullptr, &error);
  // The error is tested instead of the list, because a null list is also the normal answer when
  // nothing matches.
  if (error != nullptr) return keychain_failure(keychain_unavailable_code, "searching the Secret Service failed", error);
  return ItemList(items);
}

// True only when every object passed in was unlocked. A dismissed prompt may leave error null and
// simply unlock fewer: one object with a count of 0 gives false, and the caller then reports its
// message without a detail. error must point to a null pointer on entry, as it is read here even
// after success.
bool unlock_objects(SecretService* service, GList* objects, GError** error) {
  GList* unlocked = nullptr;
  const gint count = lib().service_unlock_sync(service, objects, nullptr, &unlocked, error);
  // The service hands back its own list with references, which is not needed beyond the count;
  // null is fine here.
  lib().list_free_full(unlocked, lib().object_unref);
  return *error == nullptr && count == static_cast<gint>(lib().list_length(objects));
}

// Keeps no state between calls: each one gets the service and searches again. read and write both
// work on the first match, while recover goes through all of them.
class SecretServiceKeychain final : public AccountKeychain {
public:
  std::expected<std::optional<base::SecretBuffer>, base::Error> read(const KeychainEntry& entry) override {
    ORVANE_TRY(service, connect_secret_service());
    ORVANE_TRY(items, find_items(service->get(), entry));
    if (!*items) return std::optional<base::SecretBuffer>{};
    auto* item = static_cast<SecretItem*>((*items)->data);
    // Must come before fetching the secret: a locked item has none loaded, and the null check
    // below would report it as unavailable instead of locked, which is the state that recover can
    // change.
    if (lib().item_get_locked(item)) return keychain_failure(keychain_locked_code, "the item is locked", nullptr);
    SecretValue* value = lib().item_get_secret(item);
    if (value == nullptr) return keychain_failure(keychain_unavailable_code, "the item's secret was not loaded", nullptr);
    gsize length = 0;
    const gchar* bytes = lib().value_get(value, &length);
    // The bytes belong to value, so the buffer is filled before the reference is dropped.
    base::SecretBuffer secret(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    lib().value_unref(value);
    return std::optional<base::SecretBuffer>(std::move(secret));
  }

  std::expected<void, base::Error> write(const KeychainEntry& entry, std::span<const std::uint8_t> secret) override {
    ORVANE_TRY(service, connect_secret_service());
    ORVANE_TRY(items, find_items(service->get(), entry));
    // This reference has no owning wrapper, so each path below releases it by hand. A new early
    // return must do the same.
    SecretValue* value = lib().value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    // An existing item gets its secret replaced in place, keeping its label and attributes.
    // Creating one instead would leave two items matching the same entry.
    if (*items) {
      auto* item = static_cast<SecretItem*>((*items)->data);
      if (lib().item_get_locked(item)) {
        lib().value_unref(value);
        return keychain_failure(keychain_locked_code, "the item is locked", nullptr);
      }
      const bool stored = lib().item_set_secret_sync(item, value, nullptr, &error);
      lib().value_unref(value);
      if (!stored) return keychain_failure(keychain_unavailable_code, "replacing the secret failed", error);
      return {};
    }
    SecretCollection* collection = lib().collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // The pointer is null both when the call failed and when no collection has the default alias.
    // In the second case error is null too, which keychain_failure accepts.
    if (collection == nullptr) {
      lib().value_unref(value);
      return keychain_failure(keychain_unavailable_code, "the Secret Service has no default collection", error);
    }
    GObjectPointer<SecretCollection> owned_collection(collection);
    // Reported instead of attempting to create the item, as storing into a locked collection would
    // need an unlock first.
    if (lib().collection_get_locked(collection)) {
      lib().value_unref(value);
      return keychain_failure(keychain_locked_code, "the default collection is locked", nullptr);
    }
    auto attributes = attributes_of(entry);
    // The label is passed as a C string, so its data must end with a NUL. CREATE_NONE does not ask
    // to replace a matching item; the search above found none.
    SecretItem* created =
        lib().item_create_sync(collection, &account_login_schema(), attributes.get(), keychain_item_label.data(),
                                value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    lib().value_unref(value);
    if (created == nullptr) return keychain_failure(keychain_unavailable_code, "creating the item failed", error);
    lib().object_unref(created);
    return {};
  }

  // Unlocks in two steps: the default collection first, because write needs it open to create an
  // item, then whichever matching items are still locked, for instance in another collection.
  // Having nothing locked is a success.
  std::expected<void, base::Error> recover(const KeychainEntry& entry) override {
    ORVANE_TRY(service, connect_secret_service());
    GError* error = nullptr;
    SecretCollection* collection = lib().collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // Unlike in write, a missing default collection is no failure here: the entry's items may live
    // elsewhere, so only a real error stops the call.
    if (error != nullptr) return keychain_failure(keychain_unavailable_code, "reading the default collection failed", error);
    if (collection != nullptr) {
      GObjectPointer<SecretCollection> owned_collection(collection);
      if (lib().collection_get_locked(collection)) {
        // A one-node list on the stack is enough for the call. It holds no reference and is never
        // freed; owned_collection keeps the object alive.
        GList objects{collection, nullptr, nullptr};
        if (!unlock_objects(service->get(), &objects, &error)) {
          return keychain_failure(keychain_locked_code, "unlocking the default collection was refused", error);
        }
      }
    }
    // Searched only after the collection was handled, so items opened along with it are skipped
    // below and cause no second prompt.
    ORVANE_TRY(items, find_items(service->get(), entry));
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      if (!lib().item_get_locked(static_cast<SecretItem*>(node->data))) continue;
      GList objects{node->data, nullptr, nullptr};
      // The first refusal ends the call, and items unlocked before it are not locked again.
      // Because each failure returns, error is still null whenever the next round starts.
      if (!unlock_objects(service->get(), &objects, &error)) {
        return keychain_failure(keychain_locked_code, "unlocking the item was refused", error);
      }
    }
    return {};
  }
};

}  // namespace

// Creating the keychain neither loads libsecret nor contacts the service, so a missing library
// shows up as an error from the first read, write or recover.
std::shared_ptr<AccountKeychain> secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace orvane::host_services
