/*
 * Wraps libsodium for sign-in secrets: generating them, hashing them for storage and checking them
 * later. Functions that generate or hash first pass through ready(), which starts the library once
 * per process. Token and code hashes are repeatable hex strings that same_hash can compare, while
 * password hashes are salted and must go through verify_password.
 */
#include "auth/crypto.hpp"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace sv::auth {

namespace {

void ready() {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure. The
  // static makes the first call thread-safe.
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium cannot start");
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a terminating zero, hence the extra byte that pop_back removes.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

}  // namespace

std::string random_token() {
  ready();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // The encoded length counts the terminator: 32 bytes give 44, and the token keeps 43 characters.
  const std::size_t len = sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(len - 1);
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::string token_hash(std::string_view token) {
  ready();
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return hex(out, sizeof out);
}

std::string random_code() {
  ready();
  std::string code = std::to_string(randombytes_uniform(1000000));
  // Restores leading zeros: 42 becomes "000042". The draw is below 1000000, so the code never
  // exceeds six digits and the subtraction cannot wrap.
  return std::string(6 - code.size(), '0') + code;
}

std::string code_hash(std::string_view key, std::string_view purpose, std::string_view subject,
                      std::string_view code) {
  ready();
  crypto_generichash_state st;
  crypto_generichash_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                          crypto_generichash_BYTES);
  auto feed = [&](std::string_view part) {
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    // The zero byte marks where each part ends; without it "ab" + "c" and "a" + "bc" would hash
    // alike.
    const unsigned char sep = 0;
    crypto_generichash_update(&st, &sep, 1);
  };
  feed(purpose);
  feed(subject);
  feed(code);
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_final(&st, out, sizeof out);
  return hex(out, sizeof out);
}

bool same_hash(std::string_view a, std::string_view b) {
  // The size test must come first, because sodium_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
  ready();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  // The string carries its own salt and cost settings, so verification needs nothing else stored.
  return out;
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  ready();
  std::string h(stored_hash);  // needs a terminated string
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

void verify_password_dummy(std::string_view password) {
  static std::once_flag once;
  static std::string dummy;
  // The hash is made on first use and kept. If hashing throws, the flag stays unset and the next
  // call tries again.
  std::call_once(once, [] { dummy = hash_password(random_token()); });
  verify_password(dummy, password);
}

}  // namespace sv::auth
