#pragma once
// Messages to people (one-time codes by SMS, e-mail verification codes).
#include <filesystem>
#include <string>

namespace sv::notify {

struct Message {
  std::string channel;  // "sms" or "email"
  std::string to;       // normalised phone number or e-mail address
  std::string text;     // Persian text, the code inside
};

class Sender {
 public:
  virtual ~Sender() = default;
  // Throws std::runtime_error when the message could not be handed over.
  virtual void send(const Message& message) = 0;
};

// Writes each message as one JSON file {"channel","to","text","at"} in a folder,
// readable by the owner only. The default, and what the tests read.
class OutboxSender : public Sender {
 public:
  explicit OutboxSender(std::filesystem::path folder);
  void send(const Message& message) override;

 private:
  std::filesystem::path folder_;
};

// Runs a command (through /bin/sh) that receives the same JSON on its standard input,
// for a real gateway. The message never becomes part of the command line.
class CommandSender : public Sender {
 public:
  explicit CommandSender(std::string command);
  void send(const Message& message) override;

 private:
  std::string command_;
};

}  // namespace sv::notify
