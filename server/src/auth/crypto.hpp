#pragma once
// Random tokens and codes, their stored hashes, and password hashes (libsodium).
#include <optional>
#include <string>
#include <string_view>

namespace sv::auth {

// 32 random bytes, base64url without padding.
std::string random_token();
// Hex of the BLAKE2b hash of a token: what the database keeps instead of the token.
std::string token_hash(std::string_view token);
// Six decimal digits, uniform.
std::string random_code();
// Keyed hash of a one-time code, bound to what it was issued for.
std::string code_hash(std::string_view key, std::string_view purpose, std::string_view subject,
                      std::string_view code);
// Constant-time comparison of two hashes of equal length.
bool same_hash(std::string_view a, std::string_view b);

// Argon2id with the interactive limits. Throws std::runtime_error when memory runs out.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);
// Burns the time of one verification, so an unknown account answers as slowly as a known one.
void verify_password_dummy(std::string_view password);

}  // namespace sv::auth
