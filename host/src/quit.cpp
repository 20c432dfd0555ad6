#include "quit.hpp"

#include <cstdint>
#include <thread>

#include "framework/backend.hpp"

namespace sorvanel {

std::atomic<bool> QUIT_REQUESTED{false};

namespace {

// Numbers the accepted requests, so that the watchdog of a cancelled request never ends a later
// one before that one's own time is up.
std::atomic<std::uint64_t> quit_request_number{0};

void quit_watchdog(fw::AppHandle app, std::uint64_t request, std::chrono::milliseconds period) {
  std::this_thread::sleep_for(period);
  if (QUIT_REQUESTED.load() && quit_request_number.load() == request) exit_with_zero(app);
}

}  // namespace

void show_main_window(fw::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void main_window_close_handler(fw::WindowHandle& window, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)window.hide();
}

void on_tray_icon_event(fw::AppHandle& app, const fw::TrayEvent& event) {
  if (event.kind == fw::TrayEvent::Kind::Click && event.button == fw::MouseButton::Left &&
      event.state == fw::ButtonState::Up) {
    show_main_window(app);
  }
}

void on_tray_menu_event(fw::AppHandle& app, const fw::MenuEvent& event) {
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "quit") {
    request_quit(app);
  }
}

void request_quit(fw::AppHandle& app, std::chrono::milliseconds watchdog_period) {
  if (QUIT_REQUESTED.exchange(true)) return;  // a request is already pending
  const std::uint64_t request = ++quit_request_number;
  (void)app.emit("quit-requested", nullptr);
  // The page may never answer (not loaded, hung): the watchdog ends the process regardless.
  std::thread(quit_watchdog, app, request, watchdog_period).detach();
}

void listen_quit_confirmed(fw::AppHandle& app) {
  app.listen("quit-confirmed", [app](const fw::Event&) mutable { exit_with_zero(app); });
}

void listen_quit_cancelled(fw::AppHandle& app) {
  app.listen("quit-cancelled", [](const fw::Event&) { QUIT_REQUESTED.store(false); });
}

void exit_with_zero(fw::AppHandle& app) {
  if (app.exit(0)) return;
  app.cleanup();
  app.backend().exit_process(0);
}

}  // namespace sorvanel
