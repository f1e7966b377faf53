// Whole publications with real processes on the loopback: the reference
// server `qsweb-server` with a user, a book made with `quirestack`, and
// `quirestack publish` starting the worker, as a user runs them. What the
// browser would see is read back from the server.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace qs::test {
namespace {

using Publish = PublishFixture;

TEST_F(Publish, ABookIsPublishedWholeThenOnlyItsChangesTravel) {
  Result first = PublishNow();
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(Pending(), 0u);
  const size_t uploads = Count(server_->Log(), "/qsweb/api/upload.jsp");
  EXPECT_EQ(uploads, kSampleEntries) << server_->Log();

  int status = 0;
  const std::string index = Get(*server_, "/books/" + WebBook() + "/", &status);
  EXPECT_EQ(status, 200);
  for (const char* title : {"Trip notes", "Welcome", "Chapter", "Brewing tea", "Notes", "reading-list.txt"})
    EXPECT_NE(index.find(title), std::string::npos) << title << "\n" << index;

  // Nothing changed: nothing to send.
  Result again = PublishNow();
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), uploads);

  // One edit: one entry, across a restart of the server.
  ASSERT_EQ(RunProgram("quirestack", {"book", "rename-node", book_, "Notes", "Field notes"}).exit_code, 0);
  server_->Stop();
  server_->Start();
  Result third = PublishNow();
  EXPECT_EQ(third.exit_code, 0) << third.out;
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), uploads + 1);
  EXPECT_NE(Get(*server_, "/books/" + WebBook() + "/").find("Field notes"), std::string::npos);
}

TEST_F(Publish, AWrongPasswordFailsTheLoginAndKeepsEveryEntry) {
  Share("not-the-password");
  Result run = RunProgram("quirestack", {"publish", book_, "--json"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("Network error: Failed to login."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not-the-password"), std::string::npos);
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), 0u);
  EXPECT_EQ(Pending(), kSampleEntries);
  EXPECT_EQ(server_->Log().find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace qs::test
