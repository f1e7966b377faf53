// The request log's file: lines from many threads land whole and once, in
// batches, soon after they were added, and those still waiting when the
// log goes are written then.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/http/log_file.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/test_env.h"

using namespace qs::server;
using qs::test::ReadFileBytes;
using qs::test::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BatchedLogFile, LinesWaitingAtTheEndAreWrittenWholeAndOnce) {
  TempDir dir;
  const std::string path = dir.File("requests.log");
  {
    std::ofstream(path) << "an earlier line\n";
  }
  constexpr int kThreads = 4, kLines = 2000;
  {
    // A delay longer than the test: only the final write can bring them.
    CBatchedLogFile log(std::chrono::hours(1));
    ASSERT_TRUE(log.Open(path));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    }
    for (auto& th : threads) th.join();
  }
  std::vector<std::string> lines = Lines(ReadFileBytes(path));
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  EXPECT_EQ(lines[0], "an earlier line");
  // Each thread's lines in the order it added them.
  std::map<int, int> next;
  for (size_t i = 1; i < lines.size(); ++i) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "thread %d line %d", &t, &n), 2) << lines[i];
    EXPECT_EQ(n, next[t]++) << lines[i];
  }
}

TEST(BatchedLogFile, ALineIsWrittenSoonWithoutAStop) {
  TempDir dir;
  const std::string path = dir.File("requests.log");
  CBatchedLogFile log(std::chrono::milliseconds(5));
  ASSERT_TRUE(log.Open(path));
  log.Add("first");
  EXPECT_TRUE(qs::test::WaitUntil([&] { return ReadFileBytes(path) == "first\n"; }, "the first line"));
  log.Add("second");
  log.Flush();
  EXPECT_EQ(ReadFileBytes(path), "first\nsecond\n");
}

TEST(BatchedLogFile, AFileThatCannotBeOpenedIsReported) {
  TempDir dir;
  CBatchedLogFile log;
  EXPECT_FALSE(log.Open(dir.File("no-such-folder/requests.log")));
  log.Add("nowhere");  // dropped, no crash
}

}  // namespace
