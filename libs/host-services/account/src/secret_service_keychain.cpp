// The Secret Service through libsecret. Searches never ask to unlock, so a locked item or
// collection stays locked and reads fail; only `recover` asks the service to unlock, which may
// show its prompt.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "orvane/base/try.hpp"
#include "orvane/host-services/account_keychain.hpp"

namespace orvane::host_services {
namespace {

const SecretSchema& account_login_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return schema;
}

std::unexpected<base::Error> keychain_failure(std::string_view code, std::string_view what, GError* error) {
  std::string message(what);
  if (error != nullptr) {
    message += ": ";
    message += error->message;
    g_error_free(error);
  }
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter>;

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct AttributesDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

std::unique_ptr<GHashTable, AttributesDeleter> attributes_of(const KeychainEntry& entry) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
  return std::unique_ptr<GHashTable, AttributesDeleter>(table);
}

std::expected<GObjectPointer<SecretService>, base::Error> connect_secret_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return keychain_failure(keychain_unavailable_code, "no Secret Service answered", error);
  return GObjectPointer<SecretService>(service);
}

// The items of the entry, with their secrets loaded where they are unlocked.
std::expected<ItemList, base::Error> find_items(SecretService* service, const KeychainEntry& entry) {
  GError* error = nullptr;
  auto attributes = attributes_of(entry);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service, &account_login_schema(), attributes.get(), flags, nullptr, &error);
  if (error != nullptr) return keychain_failure(keychain_unavailable_code, "searching the Secret Service failed", error);
  return ItemList(items);
}

bool unlock_objects(SecretService* service, GList* objects, GError** error) {
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, error);
  g_list_free_full(unlocked, g_object_unref);
  return *error == nullptr && count == static_cast<gint>(g_list_length(objects));
}

class SecretServiceKeychain final : public AccountKeychain {
public:
  std::expected<std::optional<base::SecretBuffer>, base::Error> read(const KeychainEntry& entry) override {
    ORVANE_TRY(service, connect_secret_service());
    ORVANE_TRY(items, find_items(service->get(), entry));
    if (!*items) return std::optional<base::SecretBuffer>{};
    auto* item = static_cast<SecretItem*>((*items)->data);
    if (secret_item_get_locked(item)) return keychain_failure(keychain_locked_code, "the item is locked", nullptr);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return keychain_failure(keychain_unavailable_code, "the item's secret was not loaded", nullptr);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    base::SecretBuffer secret(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return std::optional<base::SecretBuffer>(std::move(secret));
  }

  std::expected<void, base::Error> write(const KeychainEntry& entry, std::span<const std::uint8_t> secret) override {
    ORVANE_TRY(service, connect_secret_service());
    ORVANE_TRY(items, find_items(service->get(), entry));
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    if (*items) {
      auto* item = static_cast<SecretItem*>((*items)->data);
      if (secret_item_get_locked(item)) {
        secret_value_unref(value);
        return keychain_failure(keychain_locked_code, "the item is locked", nullptr);
      }
      const bool stored = secret_item_set_secret_sync(item, value, nullptr, &error);
      secret_value_unref(value);
      if (!stored) return keychain_failure(keychain_unavailable_code, "replacing the secret failed", error);
      return {};
    }
    SecretCollection* collection = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection == nullptr) {
      secret_value_unref(value);
      return keychain_failure(keychain_unavailable_code, "the Secret Service has no default collection", error);
    }
    GObjectPointer<SecretCollection> owned_collection(collection);
    if (secret_collection_get_locked(collection)) {
      secret_value_unref(value);
      return keychain_failure(keychain_locked_code, "the default collection is locked", nullptr);
    }
    auto attributes = attributes_of(entry);
    SecretItem* created =
        secret_item_create_sync(collection, &account_login_schema(), attributes.get(), keychain_item_label.data(),
                                value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    if (created == nullptr) return keychain_failure(keychain_unavailable_code, "creating the item failed", error);
    g_object_unref(created);
    return {};
  }

  std::expected<void, base::Error> recover(const KeychainEntry& entry) override {
    ORVANE_TRY(service, connect_secret_service());
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error != nullptr) return keychain_failure(keychain_unavailable_code, "reading the default collection failed", error);
    if (collection != nullptr) {
      GObjectPointer<SecretCollection> owned_collection(collection);
      if (secret_collection_get_locked(collection)) {
        GList objects{collection, nullptr, nullptr};
        if (!unlock_objects(service->get(), &objects, &error)) {
          return keychain_failure(keychain_locked_code, "unlocking the default collection was refused", error);
        }
      }
    }
    ORVANE_TRY(items, find_items(service->get(), entry));
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      if (!secret_item_get_locked(static_cast<SecretItem*>(node->data))) continue;
      GList objects{node->data, nullptr, nullptr};
      if (!unlock_objects(service->get(), &objects, &error)) {
        return keychain_failure(keychain_locked_code, "unlocking the item was refused", error);
      }
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<AccountKeychain> secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace orvane::host_services
