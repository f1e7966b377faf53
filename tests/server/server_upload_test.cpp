// Uploads against the server on the loopback, with bodies built as the
// worker builds them: sessions and book ownership, the ten entry types,
// re-sent entries, the md5 check, hostile archives and the body cap.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <thread>

#include "server/store/server_store.h"
#include "tests/server/server_harness.h"

using namespace qs::test;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string kFolder = "{10000000-0000-0000-0000-00000000000F}";
const std::string kA1 = "{A1000000-0000-0000-0000-000000000001}";
const std::string kA2 = "{A2000000-0000-0000-0000-000000000002}";
const std::string kA3 = "{A3000000-0000-0000-0000-000000000003}";
const std::string kA4 = "{A4000000-0000-0000-0000-000000000004}";

std::string Dir(const std::string& guid) {
  std::string d = guid.substr(1, 36);
  for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return d;
}

std::string NodeMsg(const std::string& guid, const std::string& parent, int position, int type, const std::string& title) {
  return MsgText({{"guid", guid}, {"parent", parent}, {"position", std::to_string(position)}, {"type", std::to_string(type)},
                  {"title", title}, {"url", "http://example.com/" + title}});
}

class Upload : public ::testing::Test {
 protected:
  explicit Upload(const std::function<void(qs::server::QSServerOptions&)>& adjust = {}) : server_(adjust) {
    server_.AddUser("ann", "ann-pw");
    server_.AddUser("bob", "bob-pw");
    client_ = server_.Client();
    ann_ = LogIn(*client_, "ann", "ann-pw");
    bob_ = LogIn(*client_, "bob", "bob-pw");
  }

  // Posts one entry as ann and gives the reply's status text.
  std::string Send(const std::string& sn, const std::string& type, const std::string& msg,
                   const std::string* zip = nullptr, const std::string& cookie = "") {
    auto r = PostUpload(*client_, cookie.empty() ? ann_ : cookie, {kBook, sn, type, msg, zip, ""});
    last_status_ = r ? r->status : 0;
    return StatusOf(r);
  }
  std::string BookFolder() const { return server_.data_dir() + "/books/" + kBookDir; }
  std::unique_ptr<qs::server::IServerStore> Store() { return server_.OpenStore(); }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string ann_, bob_;
  int last_status_ = 0;
};

class UploadSmallLimits : public Upload {
 protected:
  UploadSmallLimits()
      : Upload([](qs::server::QSServerOptions& o) {
          o.zip_limits = qs::server::QSZipLimits{20, 1 << 20, 3 << 20};
          o.max_upload_bytes = 256 << 10;
        }) {}
};

// Sessions that end the moment they begin: every login is already expired.
class UploadExpiredSessions : public Upload {
 protected:
  UploadExpiredSessions() : Upload([](qs::server::QSServerOptions& o) { o.session_lifetime = std::chrono::seconds(0); }) {}
};

// Sessions of 100 s by a clock the test sets: the server's time starts at
// kLoginTime, when the fixture logs in.
constexpr int64_t kLoginTime = 1700000000;
std::atomic<int64_t> g_server_time{kLoginTime};
class UploadClockedSessions : public Upload {
 protected:
  UploadClockedSessions()
      : Upload([](qs::server::QSServerOptions& o) {
          g_server_time = kLoginTime;
          o.session_lifetime = std::chrono::seconds(100);
          o.clock = [] { return g_server_time.load(); };
        }) {}
};

}  // namespace

// The session lookup itself, at its edges, with no other login in between
// that could clear expired sessions on the way: taken a second before the
// expiry, refused at it and after it; a new login starts a new lifetime.
TEST_F(UploadClockedSessions, ASessionIsTakenUntilItsExpiryAndRefusedFromThenOn) {
  ASSERT_FALSE(ann_.empty());
  struct Case {
    int64_t after_login;
    bool taken;
  } cases[] = {{0, true}, {99, true}, {100, false}, {101, false}, {100000, false}};
  int sn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("second " + std::to_string(c.after_login) + " of the session");
    g_server_time = kLoginTime + c.after_login;
    char number[9];
    std::snprintf(number, sizeof number, "%08X", ++sn);
    EXPECT_EQ(Send(number, "BookCreated", MsgText({{"title", "T" + std::to_string(sn)}})),
              c.taken ? "OK" : "Not logged in, or the session has expired.");
    EXPECT_EQ(last_status_, c.taken ? 200 : 401);
  }
  auto book = Store()->FindBook(kBookDir);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "T2") << "nothing sent on an expired session was applied";

  // Logged in again at the last moment: a lifetime from then on.
  const std::string again = LogIn(*client_, "ann", "ann-pw");
  ASSERT_FALSE(again.empty());
  g_server_time = kLoginTime + 100000 + 99;
  EXPECT_EQ(Send("000000F0", "BookModified", MsgText({{"title", "Later"}}), nullptr, again), "OK");
  g_server_time = kLoginTime + 100000 + 100;
  EXPECT_EQ(Send("000000F1", "BookModified", MsgText({{"title", "Too late"}}), nullptr, again),
            "Not logged in, or the session has expired.");
  EXPECT_EQ(Store()->FindBook(kBookDir)->title, "Later");
}

TEST_F(UploadExpiredSessions, AnExpiredSessionIsRefusedAndNothingIsApplied) {
  ASSERT_FALSE(ann_.empty());
  EXPECT_EQ(Send("00000001", "BookCreated", MsgText({{"title", "T"}})), "Not logged in, or the session has expired.");
  EXPECT_EQ(last_status_, 401);
  EXPECT_FALSE(Store()->FindBook(kBookDir));
}

TEST_F(Upload, WithoutAValidSessionNothingIsApplied) {
  for (const std::string& cookie : std::vector<std::string>{"none", "QSWEBSESSION=0000", "QSWEBSESSION=" + std::string(64, 'a')}) {
    auto r = PostUpload(*client_, cookie == "none" ? "" : cookie, {kBook, "00000001", "BookCreated", MsgText({{"title", "T"}})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << cookie;
    EXPECT_EQ(StatusOf(r), "Not logged in, or the session has expired.");
  }
  EXPECT_FALSE(Store()->FindBook(kBookDir));
}

TEST_F(Upload, TheFirstUploadClaimsTheBookAndOtherUsersAreRefused) {
  EXPECT_EQ(Send("00000001", "BookCreated", MsgText({{"title", "Ann's"}})), "OK");
  EXPECT_EQ(Send("00000002", "BookModified", MsgText({{"title", "Bob's now"}}), nullptr, bob_),
            "This web book belongs to another user.");
  EXPECT_EQ(last_status_, 403);
  EXPECT_EQ(Send("00000003", "NodeCreated", NodeMsg(kA1, "", 0, 1, "x"), nullptr, bob_),
            "This web book belongs to another user.");
  auto book = Store()->FindBook(kBookDir);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "Ann's");
  EXPECT_TRUE(Store()->ListNodes(kBookDir).empty());
}

TEST_F(Upload, AllTenEntryTypesBuildTheBook) {
  std::string page1 = "<html><body><img src=\"index_files/a.png\">one</body></html>";
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
  std::string page2 = "<html><body><a href=\"../" + Dir(kA1) + "/\">to one</a></body></html>";
  std::string zip1 = WriterZip({{"index.html", page1}, {"index_files/a.png", png}});
  std::string zip2 = WriterZip({{"index.html", page2}});
  std::string zip4 = WriterZip({{"index.html", "four"}});
  std::string pdf = "%PDF-1.4 attachment bytes";
  std::string att7 = WriterZip({{"7", pdf}});
  std::string att8 = WriterZip({{"8", "gone"}});

  const struct {
    const char* sn;
    const char* type;
    std::string msg;
    const std::string* zip;
  } entries[] = {
      {"00000001", "BookCreated", MsgText({{"guid", "{B0}"}, {"title", "My Book"}, {"webbookguid", kBook}}), nullptr},
      {"00000002", "NodeCreated", NodeMsg(kFolder, "", 0, 0, "Folder"), nullptr},
      {"00000003", "NodeCreated", NodeMsg(kA1, kFolder, 1, 1, "Second"), nullptr},
      {"00000004", "nodecreated", NodeMsg(kA2, kFolder, 0, 1, "First"), nullptr},
      {"00000005", "NODECREATED", NodeMsg(kA3, "", 1, 1, "Top <article>"), nullptr},
      {"00000006", "NodeDataModified", MsgText({{"guid", kA1}, {"title", "Second"}}), &zip1},
      {"00000007", "NodeDataModified", MsgText({{"guid", kA2}, {"title", "First"}}), &zip2},
      {"00000008", "NodeModified", NodeMsg(kA2, kFolder, 0, 1, "First renamed"), nullptr},
      {"00000009", "BookModified", MsgText({{"title", "Renamed Book"}}), nullptr},
      {"0000000A", "AttachmentCreated", MsgText({{"id", "7"}, {"name", "report.pdf"}}), nullptr},
      {"0000000B", "AttachmentDataModified", MsgText({{"id", "7"}, {"name", "report.pdf"}}), &att7},
      {"0000000C", "AttachmentModified", MsgText({{"id", "7"}, {"name", "Bericht \xC3\xA4.pdf"}}), nullptr},
      {"0000000D", "AttachmentCreated", MsgText({{"id", "8"}, {"name", "gone.txt"}}), nullptr},
      {"0000000E", "AttachmentDataModified", MsgText({{"id", "8"}, {"name", "gone.txt"}}), &att8},
      {"0000000F", "AttachmentDeleted", MsgText({{"id", "8"}}), nullptr},
      {"00000010", "NodeCreated", NodeMsg(kA4, kA3, 0, 1, "Below top"), nullptr},
      {"00000011", "NodeDataModified", MsgText({{"guid", kA4}, {"title", "Below top"}}), &zip4},
      {"00000012", "NodeDeleted", MsgText({{"guid", kA3}}), nullptr},
  };
  for (const auto& e : entries) ASSERT_EQ(Send(e.sn, e.type, e.msg, e.zip), "OK") << e.sn << " " << e.type;

  auto store = Store();
  auto book = store->FindBook(kBookDir);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "Renamed Book");
  std::vector<std::string> tree;
  for (const auto& n : store->ListNodes(kBookDir))
    tree.push_back(n.parent + ">" + n.guid + " " + std::to_string(n.position) + " " + n.title + (n.has_content ? " +" : ""));
  EXPECT_EQ(tree, (std::vector<std::string>{">" + Dir(kFolder) + " 0 Folder",
                                            Dir(kFolder) + ">" + Dir(kA2) + " 0 First renamed +",
                                            Dir(kFolder) + ">" + Dir(kA1) + " 1 Second +"}));
  auto attachments = store->ListAttachments(kBookDir);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].id, 7);
  EXPECT_EQ(attachments[0].name, "Bericht \xC3\xA4.pdf");
  EXPECT_EQ(attachments[0].size, static_cast<int64_t>(pdf.size()));

  EXPECT_EQ(FilesBelow(BookFolder()),
            (std::vector<std::string>{Dir(kA1) + "/index.html", Dir(kA1) + "/index_files/a.png", Dir(kA2) + "/index.html",
                                      "attachments/7"}));
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index_files/a.png"), png);
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/attachments/7"), pdf);
}

TEST_F(Upload, NewContentReplacesTheOldWhole) {
  std::string first = WriterZip({{"index.html", "v1"}, {"index_files/old.png", "old"}});
  std::string second = WriterZip({{"index.html", "v2"}});
  ASSERT_EQ(Send("00000001", "NodeCreated", NodeMsg(kA1, "", 0, 1, "A")), "OK");
  ASSERT_EQ(Send("00000002", "NodeDataModified", MsgText({{"guid", kA1}}), &first), "OK");
  ASSERT_EQ(Send("00000003", "NodeDataModified", MsgText({{"guid", kA1}}), &second), "OK");
  EXPECT_EQ(FilesBelow(BookFolder()), (std::vector<std::string>{Dir(kA1) + "/index.html"}));
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index.html"), "v2");
}

// The body as a slow network delivers it, in small pieces with pauses,
// stores the same files as one sent at once.
TEST_F(Upload, ABodyInSmallPiecesStoresTheSameFiles) {
  std::string page(200 * 1000, '\0');
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>((i * 7919 + i / 13) & 0xff);
  std::string zip = WriterZip({{"index.html", page}, {"index_files/a.png", "png bytes"}});
  ASSERT_EQ(Send("00000001", "NodeCreated", NodeMsg(kA1, "", 0, 1, "A")), "OK");
  auto [body, type] = UploadBody({kBook, "00000002", "NodeDataModified", MsgText({{"guid", kA1}}), &zip, ""});
  int fd = ConnectFrom(server_.port());
  ASSERT_GE(fd, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string head = "POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + ann_ +
                     "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bool sent = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  const size_t kSizes[] = {1, 2, 3, 61, 500, 1459, 4096};
  for (size_t at = 0, i = 0; sent && at < body.size(); ++i) {
    size_t n = std::min(kSizes[i % std::size(kSizes)], body.size() - at);
    sent = send(fd, body.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    at += n;
    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  close(fd);
  ASSERT_TRUE(sent);
  EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply;
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index.html"), page);
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index_files/a.png"), "png bytes");
}

TEST_F(Upload, AResentEntryIsConfirmedWithoutUndoingLaterOnes) {
  std::string zip = WriterZip({{"index.html", "content"}});
  ASSERT_EQ(Send("00000001", "NodeCreated", NodeMsg(kA1, "", 0, 1, "Old")), "OK");
  ASSERT_EQ(Send("00000002", "NodeModified", NodeMsg(kA1, "", 0, 1, "New")), "OK");
  ASSERT_EQ(Send("00000003", "NodeDataModified", MsgText({{"guid", kA1}}), &zip), "OK");
  // The worker stopped after the server's OK: the same entries come again.
  EXPECT_EQ(Send("00000003", "NodeDataModified", MsgText({{"guid", kA1}}), &zip), "OK");
  EXPECT_EQ(Send("00000001", "NodeCreated", NodeMsg(kA1, "", 0, 1, "Old")), "OK");
  EXPECT_EQ(Send("00000001", "nodecreated", NodeMsg(kA1, "", 0, 1, "Old")), "OK");
  auto node = Store()->FindNode(kBookDir, Dir(kA1));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->title, "New");
  EXPECT_TRUE(node->has_content);
  EXPECT_EQ(FilesBelow(BookFolder()), (std::vector<std::string>{Dir(kA1) + "/index.html"}));
  // A different entry under a number seen before is a new change.
  EXPECT_EQ(Send("00000002", "NodeModified", NodeMsg(kA1, "", 0, 1, "Newer")), "OK");
  EXPECT_EQ(Store()->FindNode(kBookDir, Dir(kA1))->title, "Newer");
}

TEST_F(Upload, FieldsAreChecked) {
  std::string zip = WriterZip({{"index.html", "x"}});
  struct Case {
    QSTestUpload upload;
    const char* status;
  } cases[] = {
      {{"not-a-guid", "00000001", "BookCreated", "title=x"}, "The field guid is not a GUID."},
      {{kBook, "0000000G", "BookCreated", "title=x"}, "The field sn is not a hexadecimal entry number."},
      {{kBook, "", "BookCreated", "title=x"}, "The field sn is not a hexadecimal entry number."},
      {{kBook, "00000001", "BookRenamed", "title=x"}, "Unknown msgtype."},
      {{kBook, "00000001", "NodeCreated", "guid=..%2F..%2Fx"}, "The msg names no node GUID."},
      {{kBook, "00000001", "NodeCreated", NodeMsg(kA1, "../x", 0, 1, "t")}, "The node's parent is not a GUID."},
      {{kBook, "00000001", "AttachmentCreated", "id=..%2F1&name=x"}, "The msg names no attachment ID."},
      {{kBook, "00000001", "NodeDataModified", MsgText({{"guid", kA1}})}, "Missing field: md5 and data are required."},
      {{kBook, "00000001", "NodeModified", NodeMsg(kA1, "", 0, 1, "t"), &zip}, "This msgtype carries no data."},
  };
  for (const auto& c : cases) {
    auto r = PostUpload(*client_, ann_, c.upload);
    EXPECT_EQ(StatusOf(r), c.status) << c.upload.msgtype << " " << c.upload.msg;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
  }
  EXPECT_TRUE(Store()->ListNodes(kBookDir).empty());
}

TEST_F(Upload, AnMd5MismatchIsRefusedAndChangesNothing) {
  std::string good = WriterZip({{"index.html", "good"}});
  std::string evil = WriterZip({{"index.html", "evil"}});
  ASSERT_EQ(Send("00000001", "NodeDataModified", MsgText({{"guid", kA1}}), &good), "OK");
  auto r = PostUpload(*client_, ann_, {kBook, "00000002", "NodeDataModified", MsgText({{"guid", kA1}}), &evil, Md5Text(good)});
  EXPECT_EQ(StatusOf(r), "MD5 mismatch: the data was damaged on the way.");
  // The usual hexadecimal digest is not the worker's digest text either.
  r = PostUpload(*client_, ann_,
                 {kBook, "00000003", "NodeDataModified", MsgText({{"guid", kA1}}), &evil,
                  "900150983cd24fb0d6963f7d28e17f72"});
  EXPECT_EQ(StatusOf(r), "MD5 mismatch: the data was damaged on the way.");
  EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index.html"), "good");
}

TEST_F(UploadSmallLimits, HostileArchivesAreRefusedAndLeaveNoTrace) {
  std::string old_zip = WriterZip({{"index.html", "kept"}});
  ASSERT_EQ(Send("00000001", "NodeDataModified", MsgText({{"guid", kA1}}), &old_zip), "OK");
  // Headers that understate the inflated size do not get past the cap.
  std::string lying = WriterZip({{"index.html", std::string(2 << 20, 'a')}});
  for (size_t at : {size_t{22}, lying.find("PK\x01\x02") + 24}) {
    lying[at] = 100;
    lying[at + 1] = lying[at + 2] = lying[at + 3] = 0;
  }

  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 21; ++i) many.push_back({"f" + std::to_string(i), "x"});
  std::vector<std::pair<std::string, std::string>> wide;
  for (int i = 0; i < 4; ++i) wide.push_back({"z" + std::to_string(i), std::string(900 << 10, '\0')});

  struct Case {
    const char* what;
    std::string zip;
    const char* status;
  } cases[] = {
      {"parent path", WriterZip({{"index.html", "x"}, {"../x", "escaped"}}), "The ZIP archive holds an unsafe entry name."},
      {"deep parent path", WriterZip({{"a/../../x", "escaped"}}), "The ZIP archive holds an unsafe entry name."},
      {"absolute path", RawZip({{"/tmp/qs-absolute", "escaped"}}), "The ZIP archive holds an unsafe entry name."},
      {"backslash path", RawZip({{"..\\x", "escaped"}}), "The ZIP archive holds an unsafe entry name."},
      {"link", RawZip({{"index.html", "x"}, {"link", "/etc/passwd", 0xA1FF0000}}),
       "The ZIP archive holds an entry that is not a file."},
      {"too many entries", WriterZip(many), "The ZIP archive has too many entries."},
      {"bomb", WriterZip({{"index.html", std::string(2 << 20, 'a')}}), "A ZIP entry is too large."},
      {"bomb with lying sizes", lying, "The ZIP archive expands beyond the allowed size."},
      {"total too large", WriterZip(wide), "The ZIP archive expands beyond the allowed size."},
      {"file and folder of one name", RawZip({{"a", "x"}, {"a/b", "y"}}), "The ZIP archive holds clashing entry names."},
      {"folder and then file of one name", RawZip({{"a/b", "y"}, {"a", "x"}}),
       "The ZIP archive holds clashing entry names."},
      {"not a zip", std::string("PK\x03\x04 garbage", 12), "The data is not a ZIP archive."},
  };
  int sn = 0x10;
  for (const auto& c : cases) {
    char sn_text[16];
    std::snprintf(sn_text, sizeof sn_text, "%08X", sn++);
    auto r = PostUpload(*client_, ann_, {kBook, sn_text, "NodeDataModified", MsgText({{"guid", kA1}}), &c.zip, ""});
    EXPECT_EQ(StatusOf(r), c.status) << c.what;
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 422) << c.what;
    EXPECT_EQ(FilesBelow(BookFolder()), (std::vector<std::string>{Dir(kA1) + "/index.html"})) << c.what;
    EXPECT_EQ(ReadFileBytes(BookFolder() + "/" + Dir(kA1) + "/index.html"), "kept") << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(BookFolder() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(server_.data_dir() + "/books/x"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/qs-absolute"));
}

TEST_F(UploadSmallLimits, AttachmentArchivesHoldExactlyTheirOneEntry) {
  ASSERT_EQ(Send("00000001", "AttachmentCreated", MsgText({{"id", "5"}, {"name", "a.txt"}})), "OK");
  std::string wrong_name = WriterZip({{"6", "x"}});
  std::string two = WriterZip({{"5", "x"}, {"extra", "y"}});
  std::string path = WriterZip({{"../5", "x"}});
  for (const std::string* zip : {&wrong_name, &two}) {
    EXPECT_EQ(Send("00000002", "AttachmentDataModified", MsgText({{"id", "5"}}), zip),
              "The attachment archive must hold one entry named by the attachment ID.");
  }
  EXPECT_EQ(Send("00000003", "AttachmentDataModified", MsgText({{"id", "5"}}), &path),
            "The ZIP archive holds an unsafe entry name.");
  EXPECT_EQ(FilesBelow(BookFolder()), std::vector<std::string>{});
}

TEST_F(UploadSmallLimits, BodiesOverTheCapAreRefused) {
  std::string big = WriterZip({{"index.bin", std::string(300 << 10, '\0')}});
  big += std::string(300 << 10, 'x');  // past the cap however well it packs
  auto r = PostUpload(*client_, ann_, {kBook, "00000001", "NodeDataModified", MsgText({{"guid", kA1}}), &big, ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The limit, and the size the request declared, in the refusal.
  EXPECT_EQ(StatusOf(r), "The entry is 302 KiB; this server takes at most 256 KiB.");
  EXPECT_FALSE(Store()->FindBook(kBookDir));
}
