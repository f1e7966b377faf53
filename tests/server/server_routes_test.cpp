// The server's route patterns, and the names of a node's folder it serves
// held against the file locations of the nginx configuration it prints.
#include <gtest/gtest.h>

#include <regex.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/cli/nginx_config.h"
#include "server/files/served_name.h"
#include "server/http/route_pattern.h"

using namespace qs::server;

namespace {

TEST(RoutePattern, MarksTakeSegmentsAndTheRestAndEverythingElseMatchesItself) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* book = "";
    const char* node = "";
    const char* id = "";
    const char* rest = "";
  };
  const Case cases[] = {
      {"/", "/", true},
      {"/", "", false},
      {"/books/", "/books", false},
      {"/books/{book}/?", "/books/b", true, "b"},
      {"/books/{book}/?", "/books/b/", true, "b"},
      {"/books/{book}/?", "/books/b//", false},
      {"/books/{book}/?", "/books//", false},
      {"/books/{book}/search", "/books/b/search", true, "b"},
      {"/books/{book}/search", "/books/b/search/", false},
      {"/books/{book}/search", "/books/b/searches", false},
      {"/books/{book}/read/{node}/?", "/books/b/read/n/", true, "b", "n"},
      {"/books/{book}/read/{node}/?", "/books/b/read/n/x", false},
      {"/books/{book}/read/{node}/?", "/books/b/read/", false},
      {"/books/{book}/attachments/{id}", "/books/b/attachments/0123456789", true, "b", "", "0123456789"},
      {"/books/{book}/attachments/{id}", "/books/b/attachments/01234567890", false},
      {"/books/{book}/attachments/{id}", "/books/b/attachments/1a", false},
      {"/books/{book}/attachments/{id}", "/books/b/attachments/1/", false},
      {"/books/{book}/{node}{rest}", "/books/b/n", true, "b", "n", "", ""},
      {"/books/{book}/{node}{rest}", "/books/b/n/a//c/", true, "b", "n", "", "/a//c/"},
      {"/books/{book}/{node}{rest}", "/books/b//a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
    QSRouteMatch m;
    ASSERT_EQ(MatchRoutePattern(c.pattern, c.path, &m), c.matches);
    if (!c.matches) continue;
    EXPECT_EQ(m.book, c.book);
    EXPECT_EQ(m.node, c.node);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.rest, c.rest);
  }
}

// An nginx location pattern, compiled as a POSIX extended expression: the
// configuration uses nothing of PCRE beyond it but "(?:", which groups the
// same as "(".
class CLocationPattern {
 public:
  explicit CLocationPattern(std::string pcre) {
    for (size_t at; (at = pcre.find("(?:")) != std::string::npos;) pcre.replace(at, 3, "(");
    ok_ = regcomp(&regex_, pcre.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~CLocationPattern() {
    if (ok_) regfree(&regex_);
  }
  CLocationPattern(const CLocationPattern&) = delete;
  CLocationPattern& operator=(const CLocationPattern&) = delete;
  bool ok() const { return ok_; }
  bool Takes(const std::string& address) const { return ok_ && regexec(&regex_, address.c_str(), 0, nullptr, 0) == 0; }

 private:
  regex_t regex_{};
  bool ok_ = false;
};

// The file locations of the printed configuration: each pattern with the
// file it tries ("$uri" or "${uri}index.html").
struct NginxFileLocation {
  std::unique_ptr<CLocationPattern> pattern;
  std::string tries;
};

std::vector<NginxFileLocation> FileLocations() {
  QSNginxSettings settings;
  settings.files_dir = "/srv/files";
  settings.upstreams = {"127.0.0.1:8080"};
  std::istringstream config(RenderNginxConfig(settings));
  std::vector<NginxFileLocation> out;
  std::string pattern;
  for (std::string line; std::getline(config, line);) {
    const std::string location = "location ~ \"";
    if (size_t at = line.find(location); at != std::string::npos) {
      pattern.clear();
      for (size_t i = at + location.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
        pattern += line[i];
      }
    }
    const std::string tries = "try_files ";
    if (size_t at = line.find(tries); at != std::string::npos && !pattern.empty()) {
      out.push_back({std::make_unique<CLocationPattern>(pattern), line.substr(at + tries.size(), line.find(' ', at + tries.size()) -
                                                                          at - tries.size())});
      pattern.clear();
    }
  }
  return out;
}

TEST(ServedNames, NginxServesFromTheFilesFolderOnlyWhatTheServerServesByTheSameName) {
  const std::vector<NginxFileLocation> locations = FileLocations();
  ASSERT_EQ(locations.size(), 2u);
  for (const NginxFileLocation& l : locations) ASSERT_TRUE(l.pattern->ok());
  const std::string node = "/books/0123abcd-0000-4000-8000-00000000000a/0123abcd-0000-4000-8000-00000000000b";
  struct Case {
    std::string rest;     // after the node
    std::string served;   // the server's file below the node's folder, or none
    bool nginx;           // one of nginx's file locations takes the address
  };
  const Case cases[] = {
      {"/", "index.html", true},
      {"/a.css", "a.css", true},
      {"/sub/", "sub/index.html", true},
      {"/sub/b/c.png", "sub/b/c.png", true},
      {"", "", false},  // the server redirects to the folder's address
      {"/a//b", "", false},
      {"/a/../b", "", false},
      {"/./a", "", false},
      {"/..", "", false},
      // Names starting with a dot are the server's to answer.
      {"/.hidden", ".hidden", false},
      {"/sub/.x/y", "sub/.x/y", false},
      // Names no archive entry can have: nginx may look, but finds no file.
      {"/a\\b", "", true},
      {"/a\x01" "b", "", true},
      {"/" + std::string(256, 'a'), "", true},
      {"/\xC3", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rest '" + c.rest + "'");
    EXPECT_EQ(ServedFileName(c.rest), c.served);
    const std::string address = node + c.rest;
    std::string nginx_file;
    for (const NginxFileLocation& l : locations) {
      if (!l.pattern->Takes(address)) continue;
      EXPECT_TRUE(nginx_file.empty()) << "two locations take it";
      nginx_file = l.tries == "$uri" ? address : l.tries == "${uri}index.html" ? address + "index.html" : "?";
    }
    EXPECT_EQ(!nginx_file.empty(), c.nginx);
    if (!nginx_file.empty() && !c.served.empty()) {
      EXPECT_EQ(nginx_file, node + "/" + c.served);
    }
  }
}

}  // namespace
