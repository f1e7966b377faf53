// A running instance's mark: the file <files>/instances/<id> that the
// instance holds locked (flock) for as long as it runs. Instances sharing a
// files folder name their staging folders by this id (book_folders.h), so
// one that starts can tell a running neighbour's work in progress from what
// an instance that died left behind. The lock goes with the process however
// it ends; a clean stop also removes the mark.
#pragma once

#include <string>

namespace qs::server {

class CInstanceMark {
 public:
  CInstanceMark() = default;
  ~CInstanceMark();
  CInstanceMark(const CInstanceMark&) = delete;
  CInstanceMark& operator=(const CInstanceMark&) = delete;

  // Makes a new mark in `folder` (created when missing) and locks it; false
  // when either fails.
  bool Take(const std::string& folder);
  // Empty until Take succeeded.
  const std::string& id() const { return id_; }
  // Whether the instance marked `id` in `folder` still runs. A mark that
  // can be locked belongs to an instance that is gone; it is removed.
  static bool Running(const std::string& folder, const std::string& id);

 private:
  int fd_ = -1;
  std::string path_;
  std::string id_;
};

}  // namespace qs::server
