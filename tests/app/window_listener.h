// A test stand-in for the desktop application's window: a MessageWindow that
// answers the progress channel's message and, at the moment each message
// arrives, reads the registry values the message announces, as the desktop
// application does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/uploader_events.h"
#include "platform/message_window.h"
#include "platform/registry.h"

namespace qs::app::test {

struct Report {
  uint64_t code = 0;
  int64_t lparam = 0;
  // Value name -> what was read: a number for REG_DWORD values, the text
  // for REG_SZ ones, "<missing>" when it could not be read.
  std::map<std::string, std::string> values;
  // Type and size in bytes of each value read.
  std::map<std::string, std::pair<platform::DWORD, platform::DWORD>> raw;
};

class WindowListener {
 public:
  // Creates the window. Its handler answers 100 + code.
  WindowListener();
  ~WindowListener();

  platform::HWND hwnd() const { return window_.hwnd(); }
  std::vector<Report> Reports() const;
  std::vector<uint64_t> Codes() const;
  void Destroy() { window_.Destroy(); }

 private:
  platform::LRESULT Handle(platform::UINT message, platform::WPARAM code, platform::LPARAM lparam);

  platform::UINT expected_message_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  platform::MessageWindow window_;
};

// Reads one value of the messages key as WindowListener does.
std::string ReadMessagesValue(const char16_t* name, platform::DWORD* type = nullptr, platform::DWORD* size = nullptr);
// True when the messages key exists.
bool MessagesKeyExists();

}  // namespace qs::app::test
