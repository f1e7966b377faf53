// Test support: an environment variable changed for the life of an object.
// Tests that steer the code under test through the environment (the ANSI
// code page, the locale, the time zone, the folders) use it, so every
// change is undone even when an assertion ends the test early.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qs::test {

class ScopedEnv {
 public:
  // Sets `name` to `value`; a null `value` unsets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  // Puts back the value the variable had before (or unsets it).
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again (null unsets); the destructor still restores
  // the value from before construction.
  void Set(const char* value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }
  void Set(const std::string& value) { Set(value.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qs::test
