// The Linux backend: GTK 3, WebKitGTK 4.1, a StatusNotifierItem tray over GDBus with a dbusmenu
// menu, libnotify.
#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace fw {

std::shared_ptr<Backend> make_linux_backend();

}  // namespace fw
