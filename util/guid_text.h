// The two written forms of a GUID the programs use, each function named by
// the form it gives:
//
//   {0123ABCD-0000-4000-8000-00000000000A}   registry form: braces, upper case;
//                                            the desktop application's book
//                                            and node GUIDs, book file names
//   0123abcd-0000-4000-8000-00000000000a     address form: no braces, lower case;
//                                            the server's web book and node
//                                            segments and folder names
//
// Either is empty when the text is not a GUID in a form the function
// reads; only the forms these give name files, so no GUID text can lead
// outside its folder.
#pragma once

#include <string>
#include <string_view>

// The registry form of a braced GUID text in either letter case.
std::string GuidRegistryText(std::string_view text);

// The address form of a GUID text with or without braces, in either
// letter case.
std::string GuidAddressText(std::string_view text);
