#pragma once
// `vantlow --set-web-password`: sets the page's password on the box itself (whoever can run
// it there needs no other proof). From a terminal it asks twice without echo; otherwise it
// reads one line from standard input. As root it sets the installed service's password (its
// data folder, /var/lib/vantlow, the file given to the folder's owner); as anyone else, that
// user's own. A running program reads the new password at the next sign-in.

#include <filesystem>
#include <iosfwd>

// The folder whose password the command sets, as said above.
std::filesystem::path webPasswordFolder();

// 0 when set; else 1, with the reason on `err`.
int setWebPassword(const std::filesystem::path& folder, std::istream& in, std::ostream& out, std::ostream& err);
