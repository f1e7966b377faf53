// Writing a server list file in the form CQSBookWebUploaderServerList
// reads: the root QSWebServerList with one QSWebServer element per server,
// its fields as attributes. The desktop side writes the list it hands the
// worker this way, from the servers' own lists.
#pragma once

#include <string>
#include <vector>

#include "serverlist/server_list.h"

// The document, UTF-8, the servers in the order given.
std::string ServerListXml(const std::vector<QSWEBHOSTDATA>& servers);
