// CKelZipStream: builds one ZIP archive through an embedded CKelZipFile, in
// its own temporary file or in memory, and hands the finished archive out
// as an in-memory stream. The temporary file goes with the object on every
// path.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"
#include "platform/wide.h"
#include "zip/kel_zip_file.h"

class CKelZipStream {
 public:
  enum class Backing {
    // Built in a file: only the compressed output of the entry being added
    // is in memory until the archive is handed out.
    kTemporaryFile,
    // Built in memory: for archives small enough, no file to create, lock,
    // write, read back and delete. The archive grows in memory entry by
    // entry and is copied once more when handed out.
    kMemory,
  };
  // For a temporary file, chooses it: "kzs_" + the digest text of a new
  // GUID + ".tmp" in the program's temporary folder. Nothing is created
  // yet.
  explicit CKelZipStream(Backing backing = Backing::kTemporaryFile);
  // Closes the archive if it is still open and deletes the temporary file.
  virtual ~CKelZipStream();
  CKelZipStream(const CKelZipStream&) = delete;
  CKelZipStream& operator=(const CKelZipStream&) = delete;

  // Creates the archive in the temporary file (or in memory). Fails when
  // the program has no temporary folder or the file cannot be created.
  virtual bool Create();
  // Hands out a new memory stream through `out` (one reference for the
  // caller, also when filling it fails) and fills it as the form below.
  virtual bool GetData(platform::IStream** out);
  // Finishes the archive (central directory) and loads it into `target`,
  // which is emptied first. Can be called again; the archive stays as it
  // was finished. Fails when Create did not succeed.
  virtual bool GetData(platform::IStream* target);

  // The archive, for adding entries between Create and GetData.
  CKelZipFile& ZipFile() { return zip_; }
  const platform::WString& TempPath() const { return temp_path_; }

  // Deletes the temporary files in `folder` that zip streams of a killed
  // process left there (named as above). Only for a caller that knows no
  // zip stream of any process works in `folder` meanwhile. Links and
  // folders of such a name are left alone.
  static void DeleteLeftovers(platform::WStringView folder);

 private:
  CKelZipFile zip_;
  const Backing backing_;
  platform::WString temp_path_;
  // The finished archive of a stream built in memory.
  std::vector<uint8_t> memory_;
  // Only a file this object created is loaded or deleted; without a GUID
  // all objects would share one name.
  bool created_ = false;
};

// Adds all bytes of `source` (read from its start, in one piece) to the
// archive of `zip` as the entry `name`. Fails for an empty source, as empty
// entries are refused, for a source of 4 GiB or more, and when the read
// comes short; nothing is added then.
bool AddStreamToZip(platform::IStream* source, CKelZipStream* zip, platform::WStringView name);
