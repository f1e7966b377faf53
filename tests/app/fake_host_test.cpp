// The in-memory fake book that the engine's tests stand on: its fault
// injection, withheld interfaces, call record and snapshot rules must hold,
// or those tests prove nothing.
#include <gtest/gtest.h>

#include "host/qs_host.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_env.h"

namespace qs::test {
namespace {

using namespace qs::host;
using platform::ComPtr;
using platform::Failed;
using platform::IUnknown;
using platform::Succeeded;
using platform::WString;

TEST(FakeHost, FailsTheNthMatchingCallAndRecordsEveryCall) {
  FakeHost host;
  host.AddNode("One");
  host.AddNode("Two");
  host.AddNode("Three");
  host.Fail("IQSNode::GetTitle", 2);
  host.Fail("IQSNode::GetNodeType(Three)");
  host.Fail("IQSBook::GetParam", 0, platform::S_FALSE);  // succeeds, with another code
  host.SetParam("Host", "h");
  auto book = host.NewBook();
  ASSERT_TRUE(Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));

  std::vector<std::string> titles;
  ComPtr<IUnknown> node;
  ASSERT_TRUE(Succeeded(book->GetFirstNode(node.Put())));
  while (node) {
    WString title = u"-";
    int32_t type = -1;
    auto n = node.As<IQSNode>();
    bool got_title = Succeeded(n->GetTitle(&title));
    bool got_type = Succeeded(n->GetNodeType(&type));
    titles.push_back(platform::WideToUtf8(title) + (got_title ? "" : "!") + (got_type ? "" : "?"));
    ComPtr<IUnknown> next;
    ASSERT_TRUE(Succeeded(book->GetNextNode(node.Get(), next.Put())));
    node = next;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "-!", "Three?"}));
  WString value;
  EXPECT_EQ(book->GetParam(u"host", u"d", &value), platform::S_FALSE);
  EXPECT_EQ(value, u"h");

  auto calls = host.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "IQSBook::OpenBook(" + host.BookGuid() + ")");
  EXPECT_EQ(calls[1], "IQSBook::GetFirstNode()");
  EXPECT_EQ(calls[2], "IQSNode::GetTitle(One)");
  EXPECT_EQ(calls[3], "IQSNode::GetNodeType(One)");
  EXPECT_EQ(host.CallsTo("IQSBook::GetNextNode"),
            (std::vector<std::string>{"IQSBook::GetNextNode(One)", "IQSBook::GetNextNode(Two)",
                                      "IQSBook::GetNextNode(Three)"}));
  EXPECT_EQ(calls.back(), "IQSBook::GetParam(host, d)");
}

TEST(FakeHost, WithholdsInterfacesEverywhereOrOnOneObject) {
  FakeHost host;
  int32_t a = host.AddNode("A");
  int32_t b = host.AddNode("B");
  host.WithholdOnNode(b, "IQSNode");
  auto book = host.NewBook();
  ASSERT_TRUE(Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  ComPtr<IUnknown> na, nb;
  ASSERT_TRUE(Succeeded(book->GetNodeById(a, na.Put())));
  ASSERT_TRUE(Succeeded(book->GetNodeById(b, nb.Put())));
  EXPECT_TRUE(na.As<IQSNode>());
  EXPECT_FALSE(nb.As<IQSNode>());
  EXPECT_TRUE(book.As<IQSBook2>());
  host.Withhold("IQSBook2");
  EXPECT_FALSE(book.As<IQSBook2>());
}

TEST(FakeHost, LogSnapshotOutlivesDeletionAndObjectsAreAllReleased) {
  FakeHost host;
  host.SetNextLogId(26);
  host.AddLog("NodeModified", 1, "first");
  host.AddLog("BookModified", 0, "second");
  {
    auto book = host.NewBook();
    ASSERT_TRUE(Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
    ComPtr<IUnknown> unk;
    ASSERT_TRUE(Succeeded(book.As<IQSBook2>()->GetModificationLogs(0, unk.Put())));
    auto logs = unk.As<IQSModificationCollection>();
    for (int32_t i = 0; i < 2; ++i) {
      ComPtr<IUnknown> item;
      ASSERT_TRUE(Succeeded(logs->GetItem(i, item.Put())));
      auto log = item.As<IQSModificationLog>();
      int32_t id = 0;
      WString text;
      ASSERT_TRUE(Succeeded(log->GetID(&id)));
      ASSERT_TRUE(Succeeded(log->GetLogData(&text)));
      EXPECT_EQ(id, 26 + i);
      EXPECT_EQ(text, i == 0 ? u"first" : u"second");
      ASSERT_TRUE(Succeeded(log->Delete()));
    }
    EXPECT_TRUE(host.Logs().empty());
    EXPECT_GT(host.LiveObjects(), 0);
  }
  EXPECT_EQ(host.LiveObjects(), 0);
}

TEST(FakeHost, ArticleIsWrittenBesideThePage) {
  FakeHost host;
  int32_t n = host.AddNode("Page");
  host.AddArticleFile(n, "index.html", "<p>x</p>");
  host.AddArticleFile(n, "index_files/a.css", "p{}");
  auto book = host.NewBook();
  ASSERT_TRUE(Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  ComPtr<IUnknown> node, article;
  ASSERT_TRUE(Succeeded(book->GetNodeById(n, node.Put())));
  ASSERT_TRUE(Succeeded(node.As<IQSNode>()->GetArticle(article.Put())));
  TempDir out;
  ASSERT_TRUE(Succeeded(article.As<IQSArticle>()->SaveHtmlForProcess(platform::Utf8ToWide(out.File("w/index.html")))));
  EXPECT_EQ(ReadFileBytes(out.path() / "w" / "index.html"), "<p>x</p>");
  EXPECT_EQ(ReadFileBytes(out.path() / "w" / "index_files" / "a.css"), "p{}");
}

}  // namespace
}  // namespace qs::test
