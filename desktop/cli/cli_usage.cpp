// The help texts of `quirestack` (see cli_usage.h).
#include "desktop/cli/cli_usage.h"

namespace qs::desktop {

const std::vector<QSCommandHelp>& CommandHelp() {
  static const std::vector<QSCommandHelp> kCommands = {
      {"book create", "TITLE [--guid GUID] [--track]", "Make a new book; prints its GUID.",
       "--track records every later change for the next publication.", "quirestack book create \"Field notes\" --track"},
      {"book list", "", "List the books by title: GUID and title.", "", "quirestack book list"},
      {"book rename", "BOOK TITLE", "Give a book a new title.",
       "The web book takes the new title at the next publication.", "quirestack book rename \"Field notes\" \"Alpine notes\""},
      {"book delete", "BOOK [--yes] [--unpublish]", "Delete a book from this machine, and its web book if asked to.",
       "Asks first on a terminal, then whether to take the web book down too; without a\n"
       "terminal, only --yes deletes. --unpublish takes the web book down from its server\n"
       "first (as book unpublish does); if that fails, nothing is deleted.",
       "quirestack book delete \"Field notes\" --yes --unpublish"},
      {"book unpublish", "BOOK", "Take the book's web book down from its server.",
       "Asks the server the book is shared to, logged in as the book's user, to remove the\n"
       "web book with all its pages. The book on this machine stays; its next publication\n"
       "sends the whole book again.",
       "quirestack book unpublish \"Field notes\""},
      {"book visibility", "BOOK public|unlisted|private", "Set who may read the book's web book.",
       "public: anyone, listed on the server's front page; unlisted: anyone who has its\n"
       "address, not listed and not indexed; private: only the readers you name (book\n"
       "readers) and whoever has one of its links (book link). Asks the book's server,\n"
       "logged in as the book's user.",
       "quirestack book visibility \"Field notes\" private"},
      {"book readers", "BOOK add NAME | remove NAME | list", "Name who may read a private web book.",
       "NAME is an account on the book's server (a reader's, made by its operator with\n"
       "users add NAME --reader, or a publisher's); readers sign in on the server's\n"
       "sign-in page. A removed reader stops reading at once.",
       "quirestack book readers \"Field notes\" add rita"},
      {"book link", "BOOK create [--expires 7d] | list | revoke ID", "Share a private web book by a link.",
       "create prints the address to hand out: whoever opens it reads this one book, until\n"
       "the link expires (--expires: days 7d, hours 12h, minutes 30m or seconds) or is\n"
       "revoked. The server keeps only a digest of the link, so the address is shown once.",
       "quirestack book link \"Field notes\" create --expires 7d"},
      {"book show", "BOOK", "Show a book's settings, node tree and attachments.", "", "quirestack book show \"Field notes\""},
      {"book add-node", "BOOK TITLE [--parent NODE] [--url URL] [--article FOLDER]",
       "Add a node as the last child of NODE (or at the top); prints its number.",
       "FOLDER holds index.html and its resources, read as import reads a page; without it\n"
       "the node is a folder.",
       "quirestack book add-node \"Field notes\" Trips"},
      {"book import", "BOOK PAGE.html [--title T] [--url SOURCE] [--parent NODE] [--root DIR]",
       "Add a saved web page as an article node; prints its number.",
       "The files the page shows (images, style sheets and what they import, fonts,\n"
       "media) below DIR (default: the page's own folder) come along in one index_files/\n"
       "folder, with the references pointing there; missing files and files outside DIR\n"
       "are named and left out. A page left with no file of its own is not published by\n"
       "the worker: the import says so and answers 1. SOURCE is the address the page came\n"
       "from (default: the address the browser noted in the page, else its file://\n"
       "address); relative links to other pages are made absolute against it, so links\n"
       "between articles of the book are rewritten when published.",
       "quirestack book import \"Field notes\" ~/docs/html/library/json.html --root ~/docs/html"},
      {"book import-dir",
       "BOOK DIR [--base-url URL] [--parent NODE] [--root TOP] [--order site|files] [--recursive] [--delete]\n"
       "      [--dry-run]",
       "Import a folder of saved pages (.html, .htm) as article nodes, or bring them up to date.",
       "Each page's source address is URL + its path below DIR, or its file:// address, so the\n"
       "links between the pages lead to their articles once published. Pages and their files\n"
       "are read below TOP (default: DIR), the site's top folder when DIR is a part of it.\n"
       "The book follows the site's own reading order: the home page, then its \"next\" links\n"
       "across folders, then the pages outside that order (general indexes, search pages).\n"
       "Where pages name their parent (rel=up, the trail's \"up\" link) they nest so; else\n"
       "--recursive makes a folder node, titled by its index page, for every subfolder with\n"
       "pages. --order files keeps each folder's own order (index page, \"next\" links, names)\n"
       "one folder after the other, with folder nodes named after the folders. A page that\n"
       "only redirects is not imported; links to it lead to its target. Importing the same\n"
       "folder again updates the articles whose page or resources changed, adds new pages,\n"
       "leaves the rest alone, and with --delete removes the nodes whose page is gone.\n"
       "--dry-run lists what it would do and changes nothing. The whole import is one change\n"
       "of the book. Pages the worker would not publish (no file of their own) are counted and\n"
       "the import answers 1.",
       "quirestack book import-dir \"Field notes\" ~/docs/html/tutorial --root ~/docs/html --recursive"},
      {"book set-article", "BOOK NODE FOLDER", "Replace a node's article with FOLDER (index.html and its resources).",
       "The page is read as import reads it; its links are made absolute against the\n"
       "node's URL.",
       "quirestack book set-article \"Field notes\" Alps ~/saved/alps"},
      {"book rename-node", "BOOK NODE TITLE", "Give a node a new title.", "", "quirestack book rename-node \"Field notes\" 3 \"The Alps\""},
      {"book delete-node", "BOOK NODE", "Delete a node with everything below it.", "", "quirestack book delete-node \"Field notes\" Trips"},
      {"book move-node", "BOOK NODE (--parent P | --top) [--before N]",
       "Move a node, with everything below it, under P (or to the top level).",
       "It goes before N, a child of P, or else last. With --before alone it joins N's\n"
       "parent. A node cannot go below itself. The next publication moves it on the server.",
       "quirestack book move-node \"Field notes\" Alps --parent Trips --before 7"},
      {"book add-attachment", "BOOK FILE [--name NAME]", "Attach a file; prints its number.", "",
       "quirestack book add-attachment \"Field notes\" route.gpx"},
      {"book delete-attachment", "BOOK ATTACHMENT", "Delete an attachment by number.", "",
       "quirestack book delete-attachment \"Field notes\" 2"},
      {"book set-param", "BOOK NAME VALUE", "Set one web-share setting (Host, HostPort, ProxyServer, UserName).",
       "Passwords are not set here: see set-password.", "quirestack book set-param \"Field notes\" HostPort 8080"},
      {"book set-password", "BOOK NAME", "Store a password setting (Password, ProxyPassword) encrypted.",
       "The password is read from standard input, or asked for without echo on a terminal;\n"
       "it is never a command-line argument, which others could see in the process list.",
       "quirestack book set-password \"Field notes\" Password < password.txt"},
      {"book share",
       "BOOK (--server URL | --host HOST [--port PORT]) --user USER [--proxy HOST:PORT] [--no-password]",
       "Set the web-share settings in one go, then the password as set-password reads it.",
       "--server http://HOST:PORT sets the host and port and makes URL/qsweb/serverlist.xml\n"
       "the server list the worker checks hosts against (one list for all of this user's\n"
       "books: the registry value ServerListURL). --no-password keeps the stored password.",
       "printf '%s\\n' \"$PASS\" | quirestack book share \"Field notes\" --server http://127.0.0.1:8080 --user ann"},
      {"book track", "BOOK on|off", "Switch the recording of changes on or off.", "", "quirestack book track \"Field notes\" on"},
      {"book log", "BOOK", "List the pending entries: number, type, data ID, text.", "", "quirestack book log \"Field notes\""},
      {"publish", "BOOK [--json | --plain]", "Publish the book's pending changes with the worker, showing its progress.",
       "On a terminal: a status line, an entries bar and a request bar; otherwise (or with\n"
       "--plain) one line per step; --json writes one JSON object per report and a last\n"
       "\"result\" object. Ctrl-C asks the worker to stop after the current entry; a second\n"
       "Ctrl-C ends it at once. The last line gives the web book's address, or the error and\n"
       "the server tried. Entries the worker skipped (an article of index.html alone, say)\n"
       "are listed by title and reason before it, and the exit code is then 1.",
       "quirestack publish \"Field notes\""},
      {"help", "[COMMAND]", "Show this text, or one command with an example.", "", "quirestack help import"},
  };
  return kCommands;
}

const QSCommandHelp* FindCommandHelp(const std::string& name) {
  for (const auto& c : CommandHelp()) {
    if (c.name == name || c.name == "book " + name) return &c;
  }
  return nullptr;
}

std::string UsageText() {
  std::string text = "usage: quirestack COMMAND [ARGUMENTS]\n\nCommands:\n";
  for (const auto& c : CommandHelp()) {
    std::string line = "  quirestack " + c.name + (c.synopsis.empty() ? "" : " " + c.synopsis);
    text += line + "\n      " + c.summary + "\n";
  }
  text +=
      "\n"
      "BOOK is a book's GUID, a unique start of its GUID, or its exact title.\n"
      "NODE is a node's number, its GUID, a unique start of its GUID, or its exact title in the book.\n"
      "Options: -h, --help (also after a command), --version.\n"
      "\n"
      "Exit codes:\n"
      "  0    success (for publish: published, or nothing to publish)\n"
      "  1    the command failed (no such book, unreadable file, the worker failed, ...),\n"
      "       or publish skipped entries it names\n"
      "  2    wrong use: unknown command or option, missing or extra argument, ambiguous name\n"
      "  130  publish was cancelled with Ctrl-C\n";
  return text;
}

std::string CommandHelpText(const QSCommandHelp& c) {
  std::string text = "usage: quirestack " + c.name + (c.synopsis.empty() ? "" : " " + c.synopsis) + "\n\n" +
                     c.summary + "\n";
  if (!c.details.empty()) text += c.details + "\n";
  text += "\nExample:\n  " + c.example + "\n";
  return text;
}

}  // namespace qs::desktop
