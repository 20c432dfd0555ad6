// Shared by the Linux backend's files.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "framework/backend.hpp"

namespace fw::gtk {


// The loop's thread, set when the backend starts.
bool on_main_thread();

// Runs `fn` on the main thread and waits for it (at once when already there).
template <class T>
T run_main(std::function<T()> fn, T fallback);

void post_main(std::function<void()> task);

GdkPixbuf* pixbuf_of(const Image& image);  // new reference, or null

Result<std::unique_ptr<NativeWindow>> make_window(const WindowOptions& options, NativeWindowSink& sink,
                                                  std::shared_ptr<const AssetResolver> assets, const BridgeSetup& bridge);
Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options, NativeTraySink& sink);

template <class T>
T run_main(std::function<T()> fn, T fallback) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fallback;
  return future.get();
}

}  // namespace fw::gtk
