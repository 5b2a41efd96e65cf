#include "util/uuid.h"

#include <QUuid>

namespace bovira {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace bovira
