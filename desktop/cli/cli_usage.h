// The commands of `quirestack` as the user reads them: the overview that
// --help prints and, per command, its synopsis, what it does and an
// example. The dispatcher in quirestack_cli.cpp uses the same table, so a
// command cannot exist without its help.
#pragma once

#include <string>
#include <vector>

namespace qs::desktop {

struct QSCommandHelp {
  std::string name;      // "book create", "publish"
  std::string synopsis;  // the arguments after the name
  std::string summary;   // one line
  std::string details;   // a few lines, or empty
  std::string example;   // a full command line
};

const std::vector<QSCommandHelp>& CommandHelp();
// The command called `name` ("create", "book create" or "publish"); null
// when there is none.
const QSCommandHelp* FindCommandHelp(const std::string& name);

// The whole usage text: commands, how books and nodes are named, options,
// exit codes.
std::string UsageText();
// One command's help text.
std::string CommandHelpText(const QSCommandHelp& command);

}  // namespace qs::desktop
