/*
 * Looks a named key up in the server_keys table and, when the row is absent, stores 32 new random
 * bytes as hex and queries again. The key handed back is decoded from the stored text, not from
 * the local bytes.
 */
#include "store/server_keys.hpp"

#include <sodium.h>

#include <stdexcept>

namespace sv::store {

std::string server_key(Database& db, std::string_view name) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  const std::string key_name(name);
  auto stored = db.query_one("SELECT value FROM server_keys WHERE name = ?", {key_name});
  if (!stored) {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // Two hex digits per byte and a closing NUL: 32 * 2 + 1 = 65 chars.
    char buf[sizeof raw * 2 + 1];
    sodium_bin2hex(buf, sizeof buf, raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    // Of processes starting together the first insert wins; every one reads back the same key.
    db.exec("INSERT INTO server_keys (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING",
            {key_name, std::string(buf)});
    sodium_memzero(buf, sizeof buf);
    stored = db.query_one("SELECT value FROM server_keys WHERE name = ?", {key_name});
    if (!stored) throw std::runtime_error("server key not stored");
  }
  const std::string hex = stored->text("value");
  std::string key(32, '\0');
  size_t len = 0;
  // A non-hex character or overlong text fails the decode itself; the length test catches short
  // text, as 62 digits giving 31 bytes.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr,
                     &len, nullptr) != 0 ||
      len != key.size())
    throw std::runtime_error("damaged server key");
  return key;
}

}  // namespace sv::store
