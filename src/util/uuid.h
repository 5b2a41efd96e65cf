#pragma once

#include <QString>

namespace bovira {

// A new random UUID in its 36-character form, without braces: the id of a
// record made here.
QString newId();

} // namespace bovira
