/*
 * Holds the herd's code strings as inline static lists, so every source file that includes the
 * header shares one instance of each. They are filled at program start, so the initializer of a
 * static object elsewhere cannot count on finding them ready.
 */
#pragma once

#include <QStringList>

namespace bovira::cattle {

// The herd codes in the order they are offered; labels come from
// DomainLabels.
struct HerdCodes
{
    // The database queries compare against the literals "active" and "excluded" themselves, not
    // against this list: "active" picks the animals that are listed, counted and identified,
    // "excluded" hides one from the choices. Respelling a code here alone would leave those
    // queries looking for the old one.
    static inline const QStringList kStatuses{QStringLiteral("active"),      QStringLiteral("sold"),
                                              QStringLiteral("sold_frigorifico"), QStringLiteral("dead"),
                                              QStringLiteral("transferred"), QStringLiteral("missing"),
                                              QStringLiteral("excluded")};
    static inline const QStringList kBreeds{QStringLiteral("nelore"),   QStringLiteral("angus"),
                                            QStringLiteral("brahman"),  QStringLiteral("hereford"),
                                            QStringLiteral("guzera"),   QStringLiteral("senepol"),
                                            QStringLiteral("cruzamento"), QStringLiteral("outro")};
    static inline const QStringList kSexes{QStringLiteral("M"), QStringLiteral("F")};
    static inline const QStringList kCategories{QStringLiteral("bezerro"), QStringLiteral("bezerra"),
                                                QStringLiteral("garrote"), QStringLiteral("novilha"),
                                                QStringLiteral("boi"),     QStringLiteral("vaca"),
                                                QStringLiteral("touro"),   QStringLiteral("matriz"),
                                                QStringLiteral("reprodutor"), QStringLiteral("outro")};
    // The empty code is "not specified".
    static inline const QStringList kPregnancies{QString(), QStringLiteral("pregnant"), QStringLiteral("empty"),
                                                 QStringLiteral("abortion")};
};

} // namespace bovira::cattle
