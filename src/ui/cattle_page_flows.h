#pragma once

#include "data/db/tables/cattle.h"

#include <QString>

#include <functional>

namespace bovira {

class PageStack;
class ServiceContainer;

// The animal's pages over the page that asked for them: the form, whose
// closing tells whether it saved; and the record, whose "Editar" opens the
// form over it (the record reads its animal again after a save). Each page
// leaves the stack when it closes; `closed` then runs.
void pushCattleForm(PageStack &stack, ServiceContainer &services, const db::CattleRow &animal,
                    std::function<void(bool saved)> closed);
void pushCattleRecord(PageStack &stack, ServiceContainer &services, const QString &cattleId,
                      std::function<void()> closed);

} // namespace bovira
