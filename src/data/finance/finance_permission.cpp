/*
 * Compares the role text exactly and refuses when there is none.
 */
#include "data/finance/finance_permission.h"

namespace bovira::finance {

bool canManageFinance(const std::optional<QString> &role)
{
    return role && (*role == QLatin1String("owner") || *role == QLatin1String("manager"));
}

} // namespace bovira::finance
