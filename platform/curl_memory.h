// libcurl's one global initialisation for the whole process, with memory
// functions that wipe every block curl gives back. curl copies what it is
// handed (the login body into its request buffer, proxy settings into its
// own strings) and frees those copies as it likes; with these functions no
// such copy lingers in freed memory. Every user of curl in the process
// calls CurlGlobalInit before its first curl call; only the first call
// does anything.
#pragma once

namespace platform {

void CurlGlobalInit();

}  // namespace platform
