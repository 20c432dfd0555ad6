// The page bridge's wire format and scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace fw::bridge {

// What the relay sends: {"token": "...", "origin": "app://localhost", "cmd": "...", "args": {...}}.
struct Request {
  std::string token;
  std::string origin;
  std::string command;
  Json args;  // always an object
};

// A malformed message is an error naming what is wrong (the page sees it as the rejection).
Result<Request> parse(std::string_view message);

// A fresh random token for one run (hex).
std::string make_token();

// Both scripts with `token` baked into the relay.
BridgeSetup make_setup(const std::string& token);

// The refusal text the page receives.
std::string refusal(std::string_view command);

}  // namespace fw::bridge
