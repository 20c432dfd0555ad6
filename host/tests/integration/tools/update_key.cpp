// The update test's signing key, made at build time so that no secret key is ever committed:
//   generate <header> <secret key file> <endpoint>...
//       a fresh Ed25519 key pair; the header carries the endpoints and the public key for the
//       test build of the program, the secret key (base64, mode 0600) stays in the build folder
//   sign <secret key file> <file> <version>
//       prints the base64 signature of a release as the updater checks it
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/updater.hpp"

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int make_key_pair(const std::string& header, const std::string& secret_file,
                  const std::vector<std::string>& endpoints) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string secret = base64(sk, sizeof sk) + "\n";
  sodium_memzero(sk, sizeof sk);
  const std::string tmp = secret_file + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()) || ::close(fd) != 0 ||
      std::rename(tmp.c_str(), secret_file.c_str()) != 0) {
    std::cerr << "sorvanel-update-key: cannot write " << secret_file << "\n";
    return 1;
  }
  std::ofstream out(header, std::ios::trunc);
  out << "// Made at build time by sorvanel-update-key for the update test's build; do not edit.\n"
         "#pragma once\n\nnamespace sorvanel::update_test {\n\ninline constexpr const char* kEndpoints[] = {";
  for (const auto& e : endpoints) out << cxx_string(e) << ", ";
  out << "};\ninline constexpr const char* kPublicKey = " << cxx_string(base64(pk, sizeof pk))
      << ";\n\n}  // namespace sorvanel::update_test\n";
  return out ? 0 : 1;
}

int sign_release(const std::string& secret_file, const std::string& file, const std::string& version) {
  std::ifstream key_in(secret_file);
  std::string key_text;
  std::getline(key_in, key_text);
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::size_t length = 0;
  if (sodium_base642bin(sk, sizeof sk, key_text.data(), key_text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != sizeof sk) {
    std::cerr << "sorvanel-update-key: " << secret_file << " holds no secret key\n";
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "sorvanel-update-key: cannot read " << file << "\n";
    return 1;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto message = fw::updater::signed_message(bytes, version);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  std::cout << base64(sig, sizeof sig) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "generate" && argc >= 4)
    return make_key_pair(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (command == "sign" && argc == 5) return sign_release(argv[2], argv[3], argv[4]);
  std::cerr << "usage: sorvanel-update-key generate <header> <secret key file> <endpoint>... |"
               " sign <secret key file> <file> <version>\n";
  return 2;
}
