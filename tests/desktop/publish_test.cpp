// `quirestack publish` with the real worker program: the worker's reports
// reach the user, and the exit code follows the worker's.
#include <gtest/gtest.h>

#include <sstream>

#include "desktop/book_file.h"
#include "desktop/publish.h"
#include "platform/registry.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

TEST(Publish, UnknownBookStartsNoWorker) {
  qs::test::TempDir dir;
  std::ostringstream out, err;
  // A worker path that does not exist: reaching it would be a second error.
  EXPECT_EQ(PublishBook("{00000000-0000-0000-0000-000000000000}", dir.path().string(), "/nonexistent/worker", out, err),
            1);
  EXPECT_NE(err.str().find("no such book"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("cannot start"), std::string::npos);
}

// A book without web-share settings cannot be published; the worker says
// why through the progress window and the command fails.
TEST(Publish, WorkerErrorsAreShownAndTheCommandFails) {
  qs::test::TempDir dir;
  std::string error;
  auto book = CQSBookFile::Create(dir.path().string(), "Unsettled", &error);
  ASSERT_TRUE(book) << error;
  std::ostringstream out, err;
  std::string worker = (qs::test::BinDir() / "QuirestackBookWebUploader").string();
  // The worker finds books in the folder the registry names.
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack"), platform::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"MyBooksFolder", platform::Utf8ToWide(dir.path().string())), platform::ERROR_SUCCESS);
  EXPECT_EQ(PublishBook(book->Guid(), dir.path().string(), worker, out, err), 1);
  EXPECT_NE(err.str().find("error: "), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("publication failed"), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("Published"), std::string::npos);
}

}  // namespace
}  // namespace qs::desktop
