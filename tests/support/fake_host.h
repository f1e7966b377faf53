// An in-memory stand-in for the desktop application's book, for testing the
// worker against the object model without a book store. Every operation
// records its call in order, can be told to fail (or to answer another
// success code), and every interface can be withheld, so each failure path of
// the worker can be reached on purpose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/qs_host.h"
#include "platform/com.h"

namespace qs::test {

class FakeHost {
 public:
  struct LogEntry {
    int32_t id;
    std::string type;
    int32_t data_id;
    std::string text;
  };

  // A book with GUID BookGuid(), no nodes, no attachments, no entries,
  // tracking off.
  FakeHost();
  // Unregisters the class when RegisterClass was called. Objects handed out
  // may outlive the fake; they keep its state alive.
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // --- Content -------------------------------------------------------------
  // The GUID OpenBook accepts; any other fails.
  const std::string& BookGuid() const;
  // Adds a node under `parent` (0: top level) after its existing children and
  // returns its data ID. Its GUID is NodeGuid(id) unless one is given.
  int32_t AddNode(const std::string& title, int32_t type = host::kQSNodeTypeArticle, int32_t parent = 0,
                  const std::string& url = "", const std::string& guid = "");
  std::string NodeGuid(int32_t node_id) const;
  // A file of the node's article; "index.html" is the page itself, the other
  // paths are relative to the page's folder.
  void AddArticleFile(int32_t node_id, const std::string& relative_path, const std::string& bytes);
  // Adds an attachment and returns its data ID.
  int32_t AddAttachment(const std::string& display_name, const std::string& bytes);
  // Adds a pending entry and returns its number. Numbers grow from
  // SetNextLogId (1 at first).
  int32_t AddLog(const std::string& type, int32_t data_id, const std::string& text);
  void SetNextLogId(int32_t id);
  void SetParam(const std::string& name, const std::string& value);
  void SetWebBookGuid(const std::string& guid);
  void SetTracking(bool on);

  // The Gen... operations add, with the data ID of their object and its title
  // or display name as the text: for the book "BookCreated"; for a node
  // "NodeCreated", then "NodeDataModified" when it is an article node; for an
  // attachment "AttachmentCreated", then "AttachmentDataModified"; for the
  // article links of a node "NodeDataModified".

  // --- Faults --------------------------------------------------------------
  // Makes a call answer `hr`. `call` is an operation ("IQSBook::GetParam") or
  // a whole recorded call ("IQSNode::GetNodeType(Node 2)"). `nth` picks the
  // nth matching call counting from 1; 0 means every one. A negative `hr`
  // fails the call without doing anything; any other code does the work and
  // answers that code.
  void Fail(const std::string& call, int nth = 0, platform::HRESULT hr = platform::E_FAIL);
  // Given to Fail as the code: a call that hands out an object answers
  // success with a null object instead.
  static constexpr platform::HRESULT kNullWithSuccess = 0x00000002;
  // QueryInterface for this interface ("IQSBook2", "IQSNode", ...) answers
  // E_NOINTERFACE on every object, or only on the node or attachment with
  // this data ID.
  void Withhold(const std::string& interface_name);
  void WithholdOnNode(int32_t node_id, const std::string& interface_name);
  void WithholdOnAttachment(int32_t attachment_id, const std::string& interface_name);

  // --- Objects -------------------------------------------------------------
  // A new, unopened book object, as CoCreateInstance would give it.
  platform::ComPtr<host::IQSBook> NewBook();
  // Makes CoCreateInstance(CLSID_QSBook) hand out NewBook() until this fake
  // goes.
  void RegisterClass();

  // --- Inspection ----------------------------------------------------------
  // Every call made so far, in order: operation, then the arguments in
  // parentheses, nodes and attachments named by title and display name, e.g.
  // "IQSBook2::GenCreateNodeModificationLogs(Node 1)".
  std::vector<std::string> Calls() const;
  // The calls of one operation, or whose text starts with `prefix`.
  std::vector<std::string> CallsTo(const std::string& prefix) const;
  void ClearCalls();
  // The pending entries in number order.
  std::vector<LogEntry> Logs() const;
  bool Tracking() const;
  // Objects of the fake alive now (books, nodes, collections, entries...):
  // 0 once every reference handed out was released.
  int LiveObjects() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool registered_ = false;
};

}  // namespace qs::test
