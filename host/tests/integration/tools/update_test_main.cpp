// The program as shipped, but with the update test's endpoints and public key compiled in
// (made at build time, see update_key.cpp). Built only for the integration tests.
#include <cstdio>
#include <cstdlib>

#include "app_config.hpp"
#include "assets.hpp"
#include "framework/linux.hpp"
#include "host.hpp"
#include "update_test_settings.hpp"

int main() {
  sorvanel::UpdaterSettings settings;
  for (const char* endpoint : sorvanel::update_test::kEndpoints) settings.endpoints.emplace_back(endpoint);
  settings.pubkey = sorvanel::update_test::kPublicKey;
  const int code = sorvanel::start_host(fw::make_linux_backend(), sorvanel::EMBEDDED_ASSETS, settings);
  std::fflush(nullptr);
  std::exit(code);
}
