// The programs' heap setting as a program feels it: blocks below the
// mapping threshold come from the heap and their memory stays there once
// freed, for the next article's buffers; blocks above it get mappings of
// their own. Seen through a probe built without the sanitizers.
#include <gtest/gtest.h>

#include "tests/support/child_program.h"
#include "tests/support/test_env.h"

namespace qs::test {
namespace {

TEST(HeapReuse, ArticleSizedBlocksStayInTheHeapAndLargerOnesGetTheirOwnMappings) {
  TempDir dir;
  const std::string out = dir.File("probe.txt");
  ChildStreams streams;
  streams.out = out;
  ASSERT_EQ(RunChild((BinDir() / "qs_heap_probe").string(), {}, streams), 0);
  // 8 and 24 MiB: a page's text, its copies and its parse; 64 and 160
  // MiB: an attachment's archive.
  EXPECT_EQ(ReadFileBytes(out), "8:heap 24:heap 64:mapping 160:mapping freed:kept\n");
}

}  // namespace
}  // namespace qs::test
