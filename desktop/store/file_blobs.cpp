// One copy of each article file's bytes in the book store (see
// file_blobs.h).
#include "desktop/store/file_blobs.h"

#include <string>

#include "crypto/sha256.h"

namespace qs::desktop {

using sqlite::CQSStatement;

bool StoreBlob(sqlite::CQSDatabase& db, std::string_view bytes, int64_t* id) {
  const std::string hash = Sha256(bytes);
  if (hash.empty()) return false;
  {
    CQSStatement found(db, "SELECT id FROM file_blobs WHERE hash = ?1");
    found.BindBlob(1, hash);
    if (found.Row()) {
      *id = found.Int(0);
      return true;
    }
    if (!found.Succeeded()) return false;
  }
  if (!CQSStatement(db, "INSERT INTO file_blobs(hash, data) VALUES(?1, ?2)").BindBlob(1, hash).BindBlob(2, bytes).Run())
    return false;
  *id = db.LastInsertRowId();
  return true;
}

bool ArticleBlobs(sqlite::CQSDatabase& db, int64_t node, std::vector<int64_t>* ids) {
  CQSStatement s(db, "SELECT blob FROM article_files WHERE node = ?1");
  s.Bind(1, node);
  while (s.Row()) ids->push_back(s.Int(0));
  return s.Succeeded();
}

bool FreeUnheldBlobs(sqlite::CQSDatabase& db, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    if (!CQSStatement(db,
                      "DELETE FROM file_blobs WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM article_files WHERE blob = ?1)")
             .Bind(1, id)
             .Run())
      return false;
  }
  return true;
}

}  // namespace qs::desktop
