/*
 * Joins one animal and one weighing per index into two JSON arrays and wraps them in a single
 * answer object.
 */
#include "support/herd_answer.h"

namespace bovira::test {

// Nothing is escaped, so the texts passed in must already fit inside JSON. Two animals give a0 and
// a1 with weighings w0 and w1; zero gives empty arrays.
QByteArray herdAnswer(int animals, const QByteArray &serverTime, const QByteArray &extra, const QByteArray &name)
{
    QByteArray cattle;
    QByteArray weights;
    for (int i = 0; i < animals; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 0) {
            cattle += ',';
            weights += ',';
        }
        // This weight is text with a decimal comma; the weighing's is a JSON number.
        cattle += "{\"id\":\"a" + n + "\",\"farm\":\"F\",\"uid\":\"" + n + "\",\"name\":\"" + name + " " + n
                  + "\",\"breed\":\"nelore\",\"current_weight_kg\":\"300,5\","
                  + "\"updated_at\":\"2024-04-01T10:00:00Z\"}";
        weights += "{\"id\":\"w" + n + "\",\"cattle\":\"a" + n
                   + "\",\"weight_kg\":250.5,\"recorded_at\":\"2024-03-01T08:00:00Z\"}";
    }
    return "{\"farm_id\":\"F\",\"server_time\":\"" + serverTime + "\",\"cattle\":[" + cattle + "],\"weights\":["
           + weights + "]" + extra + "}";
}

} // namespace bovira::test
