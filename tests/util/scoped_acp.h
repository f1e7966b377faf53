// Sets the system ANSI code page (QUIRESTACK_ACP) for the life of the object
// and puts the previous setting back.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/scoped_env.h"

namespace qs::test {

class ScopedAcp : public ScopedEnv {
 public:
  explicit ScopedAcp(uint32_t code_page) : ScopedEnv("QUIRESTACK_ACP", std::to_string(code_page)) {}
};

}  // namespace qs::test
