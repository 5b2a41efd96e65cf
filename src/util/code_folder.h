#pragma once

#include <QString>

namespace bovira {

// The folder of the file that holds the code at `address`: one of our
// shared libraries, or the program. The libraries we load on demand sit
// there, beside the code that loads them. Falls back to the program's
// folder where the system cannot tell.
QString folderOfCodeAt(const void *address);

} // namespace bovira
