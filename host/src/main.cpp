// The desktop host's entry: the host's start-up on the GTK/WebKitGTK backend.
#include <cstdio>
#include <cstdlib>

#include "assets.hpp"
#include "framework/linux.hpp"
#include "host.hpp"

namespace sorvanel {

[[noreturn]] void run_app() {
  const int code = start_host(fw::make_linux_backend(), EMBEDDED_ASSETS);
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace sorvanel

int main() { sorvanel::run_app(); }
