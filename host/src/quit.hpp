// Close-to-tray, the tray's handlers and the quit handshake with the page.
#pragma once

#include <atomic>
#include <chrono>

#include "framework/app.hpp"

namespace sorvanel {

// True while a quit request waits for the page's answer.
extern std::atomic<bool> QUIT_REQUESTED;

// How long a quit request waits for "quit-cancelled" before the process ends anyway.
inline constexpr std::chrono::milliseconds QUIT_WATCHDOG_PERIOD{6000};

// Shows, restores and focuses window "main"; does nothing when it does not exist.
void show_main_window(fw::AppHandle& app);

// A close request of the window hides it instead.
void main_window_close_handler(fw::WindowHandle& window, fw::WindowEvent& event);

void on_tray_icon_event(fw::AppHandle& app, const fw::TrayEvent& event);
void on_tray_menu_event(fw::AppHandle& app, const fw::MenuEvent& event);

// The tray's quit item: asks the page once and starts the watchdog.
void request_quit(fw::AppHandle& app, std::chrono::milliseconds watchdog_period = QUIT_WATCHDOG_PERIOD);

void listen_quit_confirmed(fw::AppHandle& app);
void listen_quit_cancelled(fw::AppHandle& app);

// Ends the run with code 0; when the loop is gone, cleans up and ends the process directly.
void exit_with_zero(fw::AppHandle& app);

}  // namespace sorvanel
