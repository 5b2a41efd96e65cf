#pragma once

#include "data/db/tables/farms.h"

#include <QList>
#include <QString>

#include <optional>

class QComboBox;

namespace bovira {

namespace financeform {
struct FarmLoad;
}

// The finance farms a page offers and the one it shows, and their load:
// whether one runs, why the last one failed, and the number of the latest,
// whose end alone counts.
struct FarmLoadState
{
    QList<db::FarmRow> farms;
    std::optional<QString> farmId;
    bool loading = true;
    std::optional<QString> error;
    int run = 0;

    // Takes the end of a load: its failure, with what was shown staying
    // behind it, or its farms and selected farm, which `choice` then offers.
    // True when it was read.
    bool settle(const financeform::FarmLoad &load, QComboBox *choice);
};

} // namespace bovira
