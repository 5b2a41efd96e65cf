#pragma once

#include <QString>

#include <optional>

namespace bovira::finance {

// Whether a role on a farm may see and write its finance and feed: exactly
// "owner" or "manager" (case and blanks count). A farm that is not found
// passes none.
bool canManageFinance(const std::optional<QString> &role);

} // namespace bovira::finance
