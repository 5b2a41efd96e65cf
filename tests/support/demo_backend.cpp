/*
 * Plays the application's server in memory: the constructor seeds one account and one farm, fills
 * a route table and gives dispatch to the FakeServer as its fallback handler. dispatch matches
 * method and path, turns the bearer token into a user and calls the route's handler. Records of
 * the pulled kinds live in m_store as JSON bodies with a farm and a change time; findRecord hands
 * one out to the farm's owner alone, and storeRecord adds one. A change to a record has to end in
 * touch, because syncPull picks its rows by that time.
 */
#include "support/demo_backend.h"

#include "data/cattle/cattle_repository.h"
#include "data/map/map_geometry.h"
#include "data/sync/pull_answer.h"
#include "util/clock.h"
#include "util/iso_datetime.h"
#include "util/uuid.h"

#include <QSet>
#include <QTextStream>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace bovira::test {

namespace {

// The pull's names of the kinds of records kept.
const QString kCattle = QStringLiteral("cattle");
const QString kMovements = QStringLiteral("movements");
const QString kWeights = QStringLiteral("weights");
const QString kModules = QStringLiteral("modules");
const QString kPaddocks = QStringLiteral("paddocks");
const QString kMapFeatures = QStringLiteral("map_features");
const QString kFarmVaccines = QStringLiteral("farm_vaccines");
const QString kTransactions = QStringLiteral("livestock_transactions");
const QString kExpenses = QStringLiteral("farm_expenses");
const QString kCostParams = QStringLiteral("farm_cost_params");
const QString kFeedProducts = QStringLiteral("feed_products");
const QString kPrograms = QStringLiteral("lot_supplement_programs");
const QString kSupplies = QStringLiteral("feed_supply_events");
const QString kSeasonConfigs = QStringLiteral("farm_season_configs");
const QString kSessions = QStringLiteral("chute_sessions");
const QString kChuteRecords = QStringLiteral("chute_records");

// The status a new animal, programme or session starts with; bulkUpdate also moves and groups
// animals of this status alone.
const QString kActive = QStringLiteral("active");
// An excluded animal stays in the store, but it gives up its electronic tag for others to use and
// the chute no longer finds it.
const QString kExcluded = QStringLiteral("excluded");

// Leaves the content type at ScriptedAnswer's own default; handlers that answer with something
// other than JSON set it themselves.
ScriptedAnswer jsonAnswer(int status, const Json &body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

ScriptedAnswer detailAnswer(int status, const QString &detail)
{
    Json body = Json::object();
    body["detail"] = detail.toStdString();
    return jsonAnswer(status, body);
}

// Also stands for a record of somebody else's farm, since findRecord returns null for both cases
// and the caller learns nothing of the difference.
ScriptedAnswer notFound()
{
    return detailAnswer(404, QStringLiteral("Not found."));
}

// A 204 answer has no body, so the content type is cleared along with it.
ScriptedAnswer noContent()
{
    ScriptedAnswer answer;
    answer.status = 204;
    answer.contentType.clear();
    return answer;
}

// 400 with the field's message, as the server words its validation errors.
ScriptedAnswer fieldError(const char *field, const QString &message)
{
    // The message sits in a list under its field, for example {"weight_kg": ["Informe o peso."]},
    // the same shape that the handlers collecting several errors build for themselves.
    Json errors = Json::object();
    errors[field] = Json::array({message.toStdString()});
    return jsonAnswer(400, errors);
}

// The body as a whole is at fault here, so the message goes under a key that names no single
// field.
ScriptedAnswer notAnObject()
{
    return fieldError("non_field_errors", QStringLiteral("Dados inválidos: esperado um objeto JSON."));
}

// Answers a create whose id is taken; the stored record stays as it is.
ScriptedAnswer duplicateId()
{
    return fieldError("id", QStringLiteral("registro com este id já existe."));
}

ScriptedAnswer tagInUse()
{
    return fieldError("electronic_tag", QStringLiteral("Já existe um animal com este brinco eletrônico nesta fazenda."));
}

// The field is a parameter because bulkUpdate receives the farm as "farm_id", while the other
// callers read it from "farm".
ScriptedAnswer unknownFarm(const char *field = "farm")
{
    return fieldError(field, QStringLiteral("Fazenda não encontrada."));
}

// The request body when it is a JSON object.
std::optional<Json> jsonObject(const RecordedRequest &request)
{
    // With exceptions switched off, unreadable text comes back as a discarded value, which the
    // next check turns into none. Valid JSON of another kind, such as [1] or 5, is refused there
    // too.
    Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A member of a JSON object as text: a text unchanged, a number or flag in
// its plain form; the empty text when absent or null.
QString textOf(const Json &object, const char *key)
{
    // An absent key, a null and an empty text all come back as the empty text. A handler that must
    // tell "not sent" from "sent empty" asks contains() first.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return jsonText(*it);
}

// A number, or a text that reads as one; none otherwise.
std::optional<double> numberOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (!it->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A true JSON boolean alone counts. The text "true" or the number 1 gives the fallback, as does an
// absent key.
bool flagOf(const Json &object, const char *key, bool fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Goes through the replaceable clock, so a test that fixes the time also fixes the created,
// updated and recorded times of this server.
QDateTime now()
{
    return Clock::current().nowUtc();
}

std::string isoText(const QDateTime &instant)
{
    return formatIsoUtcMillis(instant).toStdString();
}

// QUuid also reads the form in braces, so that form is refused here by hand. The null UUID is
// refused as well, because fromString returns the same value for unreadable text.
bool isUuid(const QString &text)
{
    return !QUuid::fromString(text).isNull() && !text.startsWith(QLatin1Char('{'));
}

// Rounds to two decimals: 9.331 becomes 933.1, then 933, then 9.33.
double roundToCents(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// Puts `fallback` under `key` when the object has nothing there.
void fillIn(Json &object, const char *key, Json fallback)
{
    // A null counts as nothing and is replaced; an empty text, a zero or a false that was sent
    // stays. With Json() as the fallback the key is still written, as null, so the row has the key
    // either way.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        object[key] = std::move(fallback);
}

// A geometry as sent: an object, or its JSON text.
Json decodedGeometry(const Json &object)
{
    // There are three outcomes: null when no geometry was sent, the parsed value of a text, or the
    // member itself. A text that is not JSON gives a discarded value instead of throwing.
    const auto it = object.find("geometry");
    if (it == object.end())
        return Json();
    if (it->is_string())
        return Json::parse(it->get<std::string>(), nullptr, false);
    return *it;
}

// The area the server works out for a polygon; null when it has none.
Json areaOf(const Json &object)
{
    // A polygon that cannot be read throws on the way. It is taken as having no area, so a record
    // with a poor drawing is still stored and merely has a null area_ha.
    try {
        if (const std::optional<double> area = map::estimateAreaHa(map::polygonRingFromMap(decodedGeometry(object))))
            return *area;
    } catch (const std::exception &) {
    }
    return Json();
}

// The middle of a paddock's polygon; none when it has no readable one.
std::optional<map::GeoPoint> centreOf(const Json &paddock)
{
    // The same tolerance as in areaOf: an unreadable polygon means no centre, and the callers then
    // leave an animal's map point alone or do without a pin.
    try {
        return map::centroidOf(map::polygonRingFromMap(decodedGeometry(paddock)));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The point of an animal's "map_point"; none without one.
std::optional<map::GeoPoint> pointOf(const Json &animal)
{
    const auto point = animal.find("map_point");
    if (point == animal.end() || !point->is_object())
        return std::nullopt;
    const auto coordinates = point->find("coordinates");
    // The tests run from left to right, so at(0) and at(1) are read after the size is known to be
    // at least two.
    if (coordinates == point->end() || !coordinates->is_array() || coordinates->size() < 2
        || !coordinates->at(0).is_number() || !coordinates->at(1).is_number())
        return std::nullopt;
    // GeoJSON puts the longitude first and GeoPoint the latitude, hence the swap: [-54.6, -20.4]
    // becomes latitude -20.4 and longitude -54.6.
    return map::GeoPoint{coordinates->at(1).get<double>(), coordinates->at(0).get<double>()};
}

// The texts of an array member; none when it is no array of texts.
std::optional<QStringList> textsOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    QStringList texts;
    // One element that is not a text spoils the whole list, so a caller does not act on part of a
    // request. An empty array is a valid list with nothing in it, which is different from none.
    for (const Json &element : *it) {
        if (!element.is_string())
            return std::nullopt;
        texts.append(QString::fromStdString(element.get<std::string>()));
    }
    return texts;
}

// Whether one line of a part's head, "Content-Disposition: form-data;
// name=...", names the field.
bool partNamed(const QByteArray &head, const QByteArray &field)
{
    // The head is split at line feeds and each line trimmed, which takes off the carriage returns
    // as well. The header's name is matched without regard to case.
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("content-disposition:"))
            continue;
        // The whole parameter is compared, quotes included, so filename="photo" is not mistaken
        // for name="photo".
        for (const QByteArray &parameter : trimmed.split(';')) {
            if (parameter.trimmed() == QByteArray("name=\"" + field + '"'))
                return true;
        }
    }
    return false;
}

// The bytes of a multipart form's part named `field`; none without one.
std::optional<QByteArray> formPart(const RecordedRequest &request, const QByteArray &field)
{
    // The boundary that separates the parts is announced in the Content-Type header; without it
    // the body cannot be cut up.
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.toLower().startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    // Skips the nine characters of "boundary=". What follows may carry further parameters after a
    // semicolon and may be quoted, and both are taken off below: "abc"; charset=x ends up as abc.
    QByteArray boundary = type.mid(at + 9);
    if (const qsizetype end = boundary.indexOf(';'); end >= 0)
        boundary.truncate(end);
    boundary = boundary.trimmed();
    if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // An empty boundary would make the delimiter a bare "--", which picture bytes could contain by
    // chance.
    if (boundary.isEmpty())
        return std::nullopt;
    // In the body each boundary is written with two more dashes in front.
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        // From here pos stands just behind a delimiter, where either the closing dashes or the
        // part's head follow.
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break; // the closing delimiter
        // A blank line ends the head. A part without one is cut short, and the search gives up.
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        // The line break before the next delimiter belongs to the delimiter and not to the
        // content, so it is part of the search. The search starts at the first content byte, which
        // lets an empty part be found with length zero.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), headEnd + 4);
        if (next < 0)
            break;
        // With the head ending at 100 and the next delimiter's line break at 150, the content
        // starts at 104 and is 46 bytes long, covering 104 to 149.
        if (partNamed(body.mid(pos, headEnd - pos), field))
            return body.mid(headEnd + 4, next - headEnd - 4);
        // Steps over the line break, so that pos stands on the delimiter again, as the top of the
        // loop expects.
        pos = next + 2;
    }
    return std::nullopt;
}

// Goes by the first bytes of the picture and not by the type or file name that the form declares.
// Contents it does not recognise are still kept and served, under the general binary type.
QByteArray pictureType(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.startsWith("\x89PNG"))
        return "image/png";
    return "application/octet-stream";
}

} // namespace

QString DemoBackend::demoUsername()
{
    return QStringLiteral("demo");
}

QString DemoBackend::demoPassword()
{
    return QStringLiteral("demo1234");
}

// A fixed id, so the demo farm is the same farm each time the server starts and a database filled
// in an earlier run still matches it.
QString DemoBackend::demoFarmId()
{
    return QStringLiteral("5d0f3a4e-2b7c-4e9a-8f61-3c2d1b0a9e87");
}

// Sets up the data before the routes, and hands requests over last, when the table is complete.
// The route handlers and the fallback handler capture this, so the object has to stay alive and in
// place for as long as the server may call them.
DemoBackend::DemoBackend(FakeServer &server, QTextStream *log)
    : m_server(server)
    , m_log(log)
{
    Account demo;
    demo.password = demoPassword();
    demo.email = QStringLiteral("demo@bovira.example");
    demo.firstName = QStringLiteral("Demo");
    demo.lastName = QStringLiteral("Pecuarista");
    demo.language = QStringLiteral("pt-BR");
    // registerAccount continues from here: with one account present, the next one gets 2.
    demo.id = 1;
    m_accounts.insert(demoUsername(), demo);

    Farm farm;
    farm.id = demoFarmId();
    farm.owner = demoUsername();
    farm.name = QStringLiteral("Fazenda Boa Vista");
    farm.code = QStringLiteral("FBV");
    farm.state = QStringLiteral("MS");
    farm.city = QStringLiteral("Campo Grande");
    farm.updatedAt = QDateTime(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC);
    m_farms.append(farm);

    // Every kind the pull brings has its collection from the start.
    for (const std::string_view name : sync::kPullRowArrays) {
        // The lookup with [] creates the empty collection. Later code uses at(), which throws for
        // an unknown kind, so a new kind has to be in kPullRowArrays before a route can use it.
        // Farms are left out because they live in m_farms. A string_view need not end in a zero
        // byte, hence the explicit size.
        if (name != "farms")
            m_store[QString::fromLatin1(name.data(), qsizetype(name.size()))];
    }

    // Binds a member function to this object, so that the table below can name methods directly.
    const auto handler = [this](ScriptedAnswer (DemoBackend::*method)(const Call &)) {
        return Handler([this, method](const Call &call) { return (this->*method)(call); });
    };
    // The same for the preparations, which may fill in the body and set the farm, and which return
    // an answer when they refuse the record.
    const auto preparation = [this](std::optional<ScriptedAnswer> (DemoBackend::*method)(const Call &, Json &,
                                                                                        QString &)) {
        return Preparation([this, method](const Call &call, Json &body, QString &farm) {
            return (this->*method)(call, body, farm);
        });
    };

    // The account, open to anyone where no session can exist yet.
    route("POST", QStringLiteral("/auth/token/"), handler(&DemoBackend::signIn), false);
    route("POST", QStringLiteral("/auth/token/refresh/"), handler(&DemoBackend::refreshToken), false);
    // With no final argument a route needs a signed-in user, whose name the handler receives in
    // call.user. A false there, as on the routes around it, lets requests without a token through.
    route("GET", QStringLiteral("/auth/user/"), handler(&DemoBackend::readUser));
    route("PATCH", QStringLiteral("/auth/user/"), handler(&DemoBackend::patchUser));
    route("POST", QStringLiteral("/auth/registration/"), handler(&DemoBackend::registerAccount), false);
    route("POST", QStringLiteral("/auth/resend-confirmation/"), handler(&DemoBackend::resendConfirmation),
          false);
    route("POST", QStringLiteral("/auth/password/reset/"), handler(&DemoBackend::resetPassword), false);
    route("GET", QStringLiteral("/auth/public-config/"), handler(&DemoBackend::publicConfig), false);

    route("GET", QStringLiteral("/farms/"), handler(&DemoBackend::listFarms));
    route("POST", QStringLiteral("/farms/"), handler(&DemoBackend::createFarm));
    route("GET", QStringLiteral("/sync/pull/"), handler(&DemoBackend::syncPull));

    // The herd.
    route("POST", QStringLiteral("/cattle/bulk-move/"), handler(&DemoBackend::bulkMove));
    route("POST", QStringLiteral("/cattle/bulk-update/"), handler(&DemoBackend::bulkUpdate));
    route("POST", QStringLiteral("/cattle/map-lot-lock/"), handler(&DemoBackend::lockMapLot));
    // The collection covers creation alone. An animal's PATCH has its own handler, because it has
    // to check the electronic tag and refresh the paddock and module names.
    routeCollection(QStringLiteral("/cattle/"), kCattle, {QStringLiteral("POST")},
                    preparation(&DemoBackend::prepareAnimal));
    route("PATCH", QStringLiteral("/cattle/*/"), handler(&DemoBackend::patchCattle));
    route("POST", QStringLiteral("/cattle/*/photo/"), handler(&DemoBackend::uploadPhoto));
    route("GET", QStringLiteral("/cattle/*/photo/"), handler(&DemoBackend::readPhoto));
    route("DELETE", QStringLiteral("/cattle/*/photo/"), handler(&DemoBackend::deletePhoto));

    // The map.
    const QStringList everyMethod{QStringLiteral("POST"), QStringLiteral("PATCH"), QStringLiteral("DELETE")};
    routeCollection(QStringLiteral("/modules/"), kModules, everyMethod, preparation(&DemoBackend::prepareModule));
    routeCollection(QStringLiteral("/paddocks/"), kPaddocks, everyMethod,
                    preparation(&DemoBackend::preparePaddock));
    // Without a preparation a feature is stored as it was sent, apart from the id, farm and times
    // that the common path writes.
    routeCollection(QStringLiteral("/map-features/"), kMapFeatures, everyMethod);
    route("GET", QStringLiteral("/map-features/"), handler(&DemoBackend::listMapFeatures));

    // Finance and feed.
    routeCollection(QStringLiteral("/livestock-transactions/"), kTransactions, {QStringLiteral("POST")},
                    preparation(&DemoBackend::prepareTransaction));
    routeCollection(QStringLiteral("/farm-expenses/"), kExpenses, {QStringLiteral("POST")});
    routeCollection(QStringLiteral("/farm-cost-params/"), kCostParams, {QStringLiteral("POST")});
    routeCollection(QStringLiteral("/feed-products/"), kFeedProducts, {QStringLiteral("POST")});
    routeCollection(QStringLiteral("/lot-supplement-programs/"), kPrograms, {QStringLiteral("POST")},
                    preparation(&DemoBackend::prepareProgram));
    // Pausing and resuming differ in two values, so both routes share one method and a flag.
    route("POST", QStringLiteral("/lot-supplement-programs/*/pause/"),
          [this](const Call &call) { return pauseProgram(call, true); });
    route("POST", QStringLiteral("/lot-supplement-programs/*/resume/"),
          [this](const Call &call) { return pauseProgram(call, false); });
    routeCollection(QStringLiteral("/feed-supply-events/"), kSupplies, {QStringLiteral("POST")},
                    preparation(&DemoBackend::prepareSupply));
    routeCollection(QStringLiteral("/farm-season-configs/"), kSeasonConfigs,
                    {QStringLiteral("POST"), QStringLiteral("PATCH")});

    // The chute and its medication catalogue.
    routeCollection(QStringLiteral("/farm-vaccines/"), kFarmVaccines, everyMethod);
    routeCollection(QStringLiteral("/chute-sessions/"), kSessions, {QStringLiteral("POST")},
                    preparation(&DemoBackend::prepareSession));
    route("GET", QStringLiteral("/chute-sessions/"), handler(&DemoBackend::listSessions));
    route("POST", QStringLiteral("/chute-sessions/*/complete/"), handler(&DemoBackend::completeSession));
    route("GET", QStringLiteral("/chute-sessions/*/records/"), handler(&DemoBackend::listSessionRecords));
    route("POST", QStringLiteral("/chute-sessions/*/records/"), handler(&DemoBackend::addSessionRecord));
    route("GET", QStringLiteral("/chute-sessions/*/lookup/"), handler(&DemoBackend::lookUpAnimal));
    route("GET", QStringLiteral("/chute-sessions/*/separations/"), handler(&DemoBackend::readSeparations));
    route("POST", QStringLiteral("/chute-sessions/*/separations/"), handler(&DemoBackend::saveSeparations));
    route("GET", QStringLiteral("/chute-sessions/*/immediate-separation/"),
          handler(&DemoBackend::readImmediateSeparation));
    route("POST", QStringLiteral("/chute-sessions/*/immediate-separation/"),
          handler(&DemoBackend::saveImmediateSeparation));
    route("GET", QStringLiteral("/chute-sessions/*/vaccines/"), handler(&DemoBackend::listSessionVaccines));

    // From here on a request that reaches the fallback is answered by dispatch, also when its path
    // is unknown.
    server.setFallbackHandler([this](const RecordedRequest &request) { return dispatch(request); });
}

// The pattern is cut into segments once, in the same way as dispatch cuts a request's path, so the
// two can be compared piece by piece. A segment "*" stands for an id.
void DemoBackend::route(const QByteArray &method, const QString &path, Handler handler, bool signedIn)
{
    m_routes.append(Route{method, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), signedIn, std::move(handler)});
}

void DemoBackend::routeCollection(const QString &path, const QString &kind, const QStringList &methods,
                                  Preparation prepare)
{
    if (methods.contains(QStringLiteral("POST"))) {
        route("POST", path, [this, kind, prepare](const Call &call) { return createRecord(call, kind, prepare); });
    }
    if (methods.contains(QStringLiteral("PATCH")))
        route("PATCH", path + QStringLiteral("*/"), [this, kind](const Call &call) { return patchRecord(call, kind); });
    if (methods.contains(QStringLiteral("DELETE"))) {
        route("DELETE", path + QStringLiteral("*/"),
              [this, kind](const Call &call) { return deleteRecord(call, kind); });
    }
}

// Finds the first route that fits, in the order of registration, and answers 404 when none does. A
// pattern fits when the method and the number of segments agree and each segment is equal or a
// "*". A new route with a fixed word must therefore come before one of the same method with "*" in
// that place.
ScriptedAnswer DemoBackend::dispatch(const RecordedRequest &request)
{
    ScriptedAnswer answer = notFound();
    // Every path of the server ends in a slash.
    const QStringList segments = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (request.path.endsWith(QLatin1Char('/'))) {
        for (const Route &candidate : std::as_const(m_routes)) {
            if (candidate.method != request.method || candidate.pattern.size() != segments.size())
                continue;
            QStringList ids;
            bool same = true;
            for (qsizetype i = 0; same && i < segments.size(); ++i) {
                if (candidate.pattern.at(i) == QLatin1String("*"))
                    ids.append(segments.at(i));
                else
                    same = candidate.pattern.at(i) == segments.at(i);
            }
            if (!same)
                continue;
            QString user;
            // The sign-in is checked after the path has matched: an unknown path answers 404 even
            // without a token, and a known one answers 401.
            if (candidate.signedIn) {
                const std::optional<QString> signedIn = signedInUser(request);
                if (!signedIn) {
                    answer = notSignedIn(request);
                    break;
                }
                user = *signedIn;
            }
            answer = candidate.handler(Call{request, user, ids});
            // One route answers a request; later candidates are not tried.
            break;
        }
    }
    // Written after the handler has run, so the line can show the status. A null log switches this
    // off.
    if (m_log) {
        *m_log << QString::fromLatin1(request.method) << ' ' << request.path << " -> " << answer.status
               << Qt::endl;
    }
    // The general delay is a lower limit: an answer that asks for a longer one keeps it.
    answer.delayMs = std::max(answer.delayMs, m_answerDelayMs);
    return answer;
}

// --- account and farms ---------------------------------------------------------

ScriptedAnswer DemoBackend::signIn(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));
    // The user name is trimmed and the password is not, since spaces may be part of a password.
    // The same holds in registerAccount, so both sides compare the same text.
    const QString username = textOf(*body, "username").trimmed();
    const QString password = textOf(*body, "password");
    // Collects the errors of both fields, so that a form sent empty gets both messages in one
    // answer.
    Json errors = Json::object();
    if (username.isEmpty())
        errors["username"] = Json::array({"Este campo é obrigatório."});
    if (password.isEmpty())
        errors["password"] = Json::array({"Este campo é obrigatório."});
    if (!errors.empty())
        return jsonAnswer(400, errors);

    // An unknown name and a wrong password get the same answer, which does not tell which of the
    // two was wrong.
    const auto account = m_accounts.constFind(username);
    if (account == m_accounts.constEnd() || account->password != password)
        return detailAnswer(401, QStringLiteral("Nenhuma conta ativa encontrada com essas "
                                                "credenciais."));
    return jsonAnswer(200, issueTokens(username));
}

// Trades a refresh token for a new pair of tokens. The access tokens issued earlier are left in
// place.
ScriptedAnswer DemoBackend::refreshToken(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    const QString refresh = body ? textOf(*body, "refresh") : QString();
    if (refresh.isEmpty())
        return fieldError("refresh", QStringLiteral("Este campo é obrigatório."));
    // take() removes the token as it reads it, so a refresh token works once; sending it again
    // finds an empty name and gets the 401 below.
    const QString username = m_refreshTokens.take(refresh);
    if (username.isEmpty()) {
        Json answer = Json::object();
        answer["detail"] = "Token inválido ou expirado.";
        answer["code"] = "token_not_valid";
        return jsonAnswer(401, answer);
    }
    return jsonAnswer(200, issueTokens(username));
}

ScriptedAnswer DemoBackend::readUser(const Call &call)
{
    return jsonAnswer(200, userJson(call.user));
}

ScriptedAnswer DemoBackend::patchUser(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));

    // A signed-in user has an account, because tokens are issued for existing accounts; the lookup
    // with [] therefore changes that account and does not add one.
    Account &account = m_accounts[call.user];
    // The language is checked before the names are touched, so a refused request has changed
    // nothing.
    if (body->contains("preferred_language")) {
        const QString language = textOf(*body, "preferred_language").trimmed();
        if (language.isEmpty())
            return fieldError("preferred_language", QStringLiteral("Idioma inválido."));
        account.language = language;
    }
    // Asks whether the key was sent and not whether it holds text, so a name can be cleared by
    // sending it empty.
    if (body->contains("first_name"))
        account.firstName = textOf(*body, "first_name").trimmed();
    if (body->contains("last_name"))
        account.lastName = textOf(*body, "last_name").trimmed();
    return jsonAnswer(200, userJson(call.user));
}

ScriptedAnswer DemoBackend::registerAccount(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));
    const QString email = textOf(*body, "email").trimmed();
    const QString username = textOf(*body, "username").trimmed();
    const QString password1 = textOf(*body, "password1");
    const QString password2 = textOf(*body, "password2");

    // The checks below all run before anything is stored, and their messages are returned
    // together, one for each field.
    Json errors = Json::object();
    const auto addError = [&errors](const char *field, const QString &message) {
        errors[field] = Json::array({message.toStdString()});
    };
    if (!email.contains(QLatin1Char('@')))
        addError("email", QStringLiteral("Informe um endereço de e-mail válido."));
    if (username.isEmpty())
        addError("username", QStringLiteral("Este campo é obrigatório."));
    else if (m_accounts.contains(username))
        addError("username", QStringLiteral("Já existe um usuário com este nome."));
    // Counts the characters as typed, outer spaces included: seven are refused and eight pass.
    if (password1.size() < 8) {
        addError("password1", QStringLiteral("Esta senha é muito curta. Ela precisa conter pelo menos "
                                             "8 caracteres."));
    }
    if (password1 != password2)
        addError("password2", QStringLiteral("As duas senhas não conferem."));
    if (!errors.empty())
        return jsonAnswer(400, errors);

    // Reached after the checks have passed. The name is known to be free here, so the insert below
    // replaces no other account.
    Account account;
    account.password = password1;
    account.email = email;
    account.firstName = textOf(*body, "first_name").trimmed();
    account.lastName = textOf(*body, "last_name").trimmed();
    account.language = textOf(*body, "preferred_language").trimmed();
    if (account.language.isEmpty())
        account.language = QStringLiteral("pt-BR");
    // The count before the insert plus one: the first account registered beside the demo account
    // gets 2.
    account.id = int(m_accounts.size()) + 1;
    m_accounts.insert(username, account);
    // The demo has no e-mail to confirm: the new account is signed in at once.
    return jsonAnswer(201, issueTokens(username));
}

ScriptedAnswer DemoBackend::resendConfirmation(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    // Either of the two is enough; the request is refused when both are missing or blank.
    if (!body || (textOf(*body, "email").trimmed().isEmpty()
                  && textOf(*body, "username").trimmed().isEmpty())) {
        return detailAnswer(400, QStringLiteral("Informe e-mail ou usuário."));
    }
    // The accounts are not consulted, so the answer is the same whether or not one exists, as its
    // wording promises.
    return detailAnswer(200, QStringLiteral("Se a conta existir e o e-mail ainda não foi "
                                            "confirmado, enviamos um novo link."));
}

// Checks the form of the address and answers. No account is looked up and no password changes
// here.
ScriptedAnswer DemoBackend::resetPassword(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    const QString email = body ? textOf(*body, "email").trimmed() : QString();
    if (!email.contains(QLatin1Char('@')))
        return fieldError("email", QStringLiteral("Informe um endereço de e-mail válido."));
    return detailAnswer(200,
                        QStringLiteral("Enviamos um e-mail com o link para redefinir a senha."));
}

ScriptedAnswer DemoBackend::publicConfig(const Call &)
{
    // No human verification on the demo server.
    Json body = Json::object();
    // Written as null and not left out, so the key is there to be read.
    body["turnstile_site_key"] = nullptr;
    return jsonAnswer(200, body);
}

// Gives the user's own farms in the order they were added, as a bare array; a user without farms
// gets an empty one.
ScriptedAnswer DemoBackend::listFarms(const Call &call)
{
    Json farms = Json::array();
    for (const Farm &farm : std::as_const(m_farms)) {
        if (farm.owner == call.user)
            farms.push_back(farmJson(farm));
    }
    return jsonAnswer(200, farms);
}

ScriptedAnswer DemoBackend::createFarm(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));

    Farm farm;
    farm.owner = call.user;
    // The application may choose the id itself. Without one, the farm gets a new id after the
    // checks have passed.
    farm.id = textOf(*body, "id").trimmed();
    farm.name = textOf(*body, "name").trimmed();
    farm.code = textOf(*body, "code").trimmed();
    // Set to capitals before it is checked and stored, so "ms" is kept as "MS".
    farm.state = textOf(*body, "state").trimmed().toUpper();
    farm.updatedAt = now();

    Json errors = Json::object();
    const auto addError = [&errors](const char *field, const QString &message) {
        errors[field] = Json::array({message.toStdString()});
    };
    if (!farm.id.isEmpty() && QUuid::fromString(farm.id).isNull())
        addError("id", QStringLiteral("Identificador inválido."));
    else if (findFarm(farm.id))
        addError("id", QStringLiteral("Já existe uma fazenda com este identificador."));
    if (farm.name.isEmpty())
        addError("name", QStringLiteral("Este campo é obrigatório."));
    // The length is tested first, which keeps at(0) and at(1) inside the text.
    const bool validState = farm.state.size() == 2 && farm.state.at(0).isLetter()
                            && farm.state.at(1).isLetter();
    if (!validState)
        addError("state", QStringLiteral("Informe a UF com duas letras."));
    if (!errors.empty())
        return jsonAnswer(400, errors);

    // An id is drawn once nothing can refuse the farm any more.
    if (farm.id.isEmpty())
        farm.id = newId();
    m_farms.append(farm);
    return jsonAnswer(201, farmJson(farm));
}

// Sends one farm's records of the pulled kinds, with one array under each kind's name. Without
// "since" it sends the whole farm and says so in "full"; with it, the rows changed from that time
// on.
ScriptedAnswer DemoBackend::syncPull(const Call &call)
{
    const QUrlQuery &query = call.request.query;
    const QString farmId = query.queryItemValue(QStringLiteral("farm"), QUrl::FullyDecoded);
    if (farmId.isEmpty())
        return fieldError("farm", QStringLiteral("Este campo é obrigatório."));
    // A farm of another user is answered like one that does not exist.
    const Farm *farm = ownFarm(call.user, farmId);
    if (!farm)
        return detailAnswer(404, QStringLiteral("Fazenda não encontrada."));
    // Left empty when the parameter was not sent, which means a full pull. A time that was sent
    // but cannot be read is refused, because taking it as absent would quietly turn the request
    // into a full pull.
    std::optional<QDateTime> since;
    if (query.hasQueryItem(QStringLiteral("since"))) {
        since = parseIso8601(query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded));
        if (!since)
            return fieldError("since", QStringLiteral("Data inválida."));
    }

    Json body = Json::object();
    body["farm_id"] = utf8(farmId);
    // The time is taken before the rows are gathered, so that a next pull that starts from it does
    // not skip past a later change.
    body["server_time"] = isoText(now());
    body["full"] = !since;
    // What changed at the time asked or after: a record written within the
    // second that the application keeps of the last pull's time comes again,
    // rather than never.
    for (const std::string_view name : sync::kPullRowArrays) {
        Json rows = Json::array();
        // The farm itself goes along in each pull, changed or not.
        if (name == "farms") {
            rows.push_back(farmJson(*farm));
        } else {
            const Collection &collection = m_store.at(QString::fromLatin1(name.data(), qsizetype(name.size())));
            // Walks the order of creation, so that rows come out in a steady sequence. Each id in
            // it has to exist in records, because at() throws otherwise; removeRecord keeps the
            // two in step.
            for (const QString &id : collection.order) {
                const Record &record = collection.records.at(id);
                // The limit is included: with since at 12:00:00.000, a record changed at
                // 12:00:00.000 is sent and one of 11:59:59.999 is not.
                if (record.farm == farmId && (!since || record.changedAt >= *since))
                    rows.push_back(record.body);
            }
        }
        body[std::string(name)] = std::move(rows);
    }
    return jsonAnswer(200, body);
}

// --- records of any kind ---------------------------------------------------------

ScriptedAnswer DemoBackend::createRecord(const Call &call, const QString &kind, const Preparation &prepare)
{
    // The common path of a create: settle the id, check the farm sent, let the kind's preparation
    // complete the body, check the farm again and store.
    std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    // The application may bring its own id, which lets it refer to the record before the server
    // has seen it. An id that is missing gets drawn here.
    QString id = textOf(*body, "id").trimmed();
    if (id.isEmpty())
        id = newId();
    else if (!isUuid(id))
        return fieldError("id", QStringLiteral("Identificador inválido."));
    // A create of a record that is here already changes nothing: the
    // application settles it when its pull shows the record.
    if (m_store.at(kind).records.count(id))
        return duplicateId();
    (*body)["id"] = utf8(id);

    // A farm that was sent has to belong to the user. One that was not sent passes for now,
    // because a preparation may still supply it: a paddock takes the farm of its module, a feed
    // supply that of its programme.
    QString farm = textOf(*body, "farm");
    if (!farm.isEmpty() && !ownFarm(call.user, farm))
        return unknownFarm();
    // The preparation works on the body and the farm directly; an answer in return means that the
    // record is refused and does not get stored.
    if (prepare) {
        if (std::optional<ScriptedAnswer> refusal = prepare(call, *body, farm))
            return *refusal;
    }
    // The second check sees the farm as the preparation left it, and also catches a record that
    // still has none.
    if (!ownFarm(call.user, farm))
        return unknownFarm();
    (*body)["farm"] = utf8(farm);
    // The body is moved into the store, so the answer is made from the stored copy, which by then
    // has its created and updated times.
    const Record &stored = storeRecord(kind, id, farm, std::move(*body));
    return jsonAnswer(201, stored.body);
}

ScriptedAnswer DemoBackend::patchRecord(const Call &call, const QString &kind)
{
    // The method's one lookup of the record itself: the changes below go straight into the store
    // through this pointer.
    Record *record = findRecord(kind, call.ids.value(0), call.user);
    if (!record)
        return notFound();
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    // The farm to check is the one the record will have: the one sent, or the present one when the
    // patch does not mention it.
    const QString farm = body->contains("farm") ? textOf(*body, "farm") : record->farm;
    if (!ownFarm(call.user, farm))
        return unknownFarm();
    // Checked before the first key is written, so that a paddock cannot be left pointing at a
    // module that is not there.
    if (kind == kPaddocks && body->contains("module") && !findRecord(kModules, textOf(*body, "module"), call.user))
        return fieldError("module", QStringLiteral("Módulo não encontrado."));

    // A shallow merge: each key sent replaces the whole value under it, and the keys not sent
    // stay. The id is skipped, because the collection is keyed by it and a changed one would no
    // longer match.
    for (auto item = body->begin(); item != body->end(); ++item) {
        if (item.key() != "id")
            record->body[item.key()] = *item;
    }
    record->farm = farm;
    // Comes after the merge, so it reads the new polygon and writes over an area sent in the same
    // request. Without a new geometry the stored area stays.
    if (body->contains("geometry") && (kind == kModules || kind == kPaddocks))
        record->body["area_ha"] = areaOf(record->body);
    // The module may have changed, so its name, colour and farm are copied again, and the record
    // then follows the module's farm.
    if (kind == kPaddocks) {
        record->body = paddockFacts(record->body);
        record->farm = textOf(record->body, "farm_id");
    }
    touch(*record);
    // Has to come before the animals are gone through: placeAnimal reads the module's name from
    // the paddock, so a paddock not yet updated would hand on the old name.
    if (kind == kModules)
        renameModulePaddocks(call.ids.value(0));
    if (kind == kModules || kind == kPaddocks) {
        // The animals carry the names of their paddock and module.
        for (auto &[id, animal] : m_store.at(kCattle).records) {
            // Works on a copy and compares, so that an animal whose names stay the same keeps its
            // change time and is not sent again in the next pull.
            Json placed = animal.body;
            placeAnimal(placed);
            if (placed != animal.body) {
                animal.body = std::move(placed);
                touch(animal);
            }
        }
    }
    return jsonAnswer(200, record->body);
}

// Has two ways of deleting: modules and paddocks are marked inactive, other kinds are taken out of
// the store and simply stop appearing in later pulls.
ScriptedAnswer DemoBackend::deleteRecord(const Call &call, const QString &kind)
{
    const QString id = call.ids.value(0);
    Record *record = findRecord(kind, id, call.user);
    if (!record)
        return notFound();
    if (kind == kModules || kind == kPaddocks) {
        // Kept, inactive: the pull tells every device so, and nothing else would.
        record->body["is_active"] = false;
        touch(*record);
        if (kind == kModules) {
            // A module takes its paddocks with it. Those already inactive are passed over, so
            // their change time does not move.
            for (auto &[paddockId, paddock] : m_store.at(kPaddocks).records) {
                if (textOf(paddock.body, "module") == id && flagOf(paddock.body, "is_active", true)) {
                    paddock.body["is_active"] = false;
                    touch(paddock);
                }
            }
        }
    } else {
        removeRecord(kind, id);
    }
    return noContent();
}

// --- the herd ----------------------------------------------------------------------

bool DemoBackend::tagTaken(const QString &farm, const Json &animal, const QString &exceptId) const
{
    // Compares trimmed texts without regard to case, so " ab1 " and "AB1" are the same tag.
    // Animals without a tag do not clash with each other, excluded animals do not count, and
    // exceptId leaves out the animal being changed.
    const QString tag = textOf(animal, "electronic_tag").trimmed();
    if (tag.isEmpty())
        return false;
    for (const auto &[id, other] : m_store.at(kCattle).records) {
        if (id != exceptId && other.farm == farm && textOf(other.body, "status") != kExcluded
            && textOf(other.body, "electronic_tag").trimmed().compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Completes a new animal so that its row has the keys listed below, whatever was sent. It does not
// set the farm, so the request has to bring one. addSessionRecord uses it too, for animals first
// met in the chute.
std::optional<ScriptedAnswer> DemoBackend::prepareAnimal(const Call &, Json &animal, QString &farm)
{
    // One electronic tag names one animal of a farm.
    if (tagTaken(farm, animal, QString()))
        return tagInUse();
    // Drawn after the tag check, so a refused animal does not use up a number.
    if (textOf(animal, "uid").trimmed().isEmpty())
        animal["uid"] = utf8(newUid(farm));
    // These are texts, and missing ones become empty.
    for (const char *key : {"name", "electronic_tag", "visual_tag_left", "visual_tag_right", "tattoo", "branding",
                            "sex", "category", "breed", "pregnancy_status", "notes"}) {
        fillIn(animal, key, "");
    }
    fillIn(animal, "status", utf8(kActive));
    // Here empty has a meaning of its own, such as no paddock or no weight yet, so the missing
    // ones become null.
    for (const char *key : {"birth_date", "current_weight_kg", "current_paddock", "photo", "map_point",
                            "map_lot_id", "sire", "dam"}) {
        fillIn(animal, key, Json());
    }
    fillIn(animal, "map_lot_locked", false);
    // Comes after the defaults, when current_paddock is certain to be present; sets the paddock
    // and module names that belong to it.
    placeAnimal(animal);
    return std::nullopt;
}

ScriptedAnswer DemoBackend::patchCattle(const Call &call)
{
    Record *animal = findRecord(kCattle, call.ids.value(0), call.user);
    if (!animal)
        return notFound();
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    // The farm the animal will have once patched; the tag check below runs against that farm.
    const QString farm = body->contains("farm") ? textOf(*body, "farm") : animal->farm;
    if (!ownFarm(call.user, farm))
        return unknownFarm();
    // The animal's own id is left out, so that sending its present tag back unchanged is no clash.
    if (body->contains("electronic_tag") && tagTaken(farm, *body, call.ids.value(0)))
        return tagInUse();
    // Runs once the checks are done, so a refused patch has changed nothing. The id stays for the
    // same reason as in patchRecord.
    for (auto item = body->begin(); item != body->end(); ++item) {
        if (item.key() != "id")
            animal->body[item.key()] = *item;
    }
    animal->farm = farm;
    // The farm is kept twice, in the record for ownership and filtering and in the body for the
    // application; both have to say the same.
    animal->body["farm"] = utf8(farm);
    // The patch may have moved the animal, so the names of its paddock and module are worked out
    // again from the merged body.
    placeAnimal(animal->body);
    touch(*animal);
    return jsonAnswer(200, animal->body);
}

ScriptedAnswer DemoBackend::uploadPhoto(const Call &call)
{
    const QString id = call.ids.value(0);
    Record *animal = findRecord(kCattle, id, call.user);
    if (!animal)
        return notFound();
    // None when the form has no part named "photo"; a part without content gives empty bytes. Both
    // are refused below.
    const std::optional<QByteArray> bytes = formPart(call.request, "photo");
    if (!bytes || bytes->isEmpty())
        return fieldError("photo", QStringLiteral("Nenhuma foto foi enviada."));
    // Replaces an earlier picture of the same animal. The bytes are kept apart from the record,
    // whose body holds the address alone.
    m_photos.insert(id, Photo{*bytes, pictureType(*bytes)});
    // Another address for each new picture: nothing shows an older one kept
    // under the same address.
    const QString url = m_server.baseUrl().toString() + QStringLiteral("/cattle/")
                        + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral("/photo/?v=")
                        + QString::number(++m_photoVersion);
    // The new address is what a pull brings to other devices, so the record counts as changed.
    animal->body["photo"] = utf8(url);
    touch(*animal);
    return jsonAnswer(200, animal->body);
}

ScriptedAnswer DemoBackend::readPhoto(const Call &call)
{
    const QString id = call.ids.value(0);
    const auto photo = m_photos.constFind(id);
    // Both have to hold: the animal belongs to the user, and it has a picture. Owning is checked
    // here as well, so a known address is not enough.
    if (!findRecord(kCattle, id, call.user) || photo == m_photos.constEnd())
        return notFound();
    ScriptedAnswer answer;
    answer.body = photo->bytes;
    answer.contentType = photo->contentType;
    return answer;
}

// An animal that has no picture gets the same 204, so a repeated request does no harm.
ScriptedAnswer DemoBackend::deletePhoto(const Call &call)
{
    const QString id = call.ids.value(0);
    Record *animal = findRecord(kCattle, id, call.user);
    if (!animal)
        return notFound();
    m_photos.remove(id);
    animal->body["photo"] = nullptr;
    touch(*animal);
    return noContent();
}

// Turns the request's "cattle_ids" into records of the user's own farms. The callers use it before
// they change anything, so one unknown id refuses the whole request; the list may then be partly
// filled and is not to be used.
std::optional<ScriptedAnswer> DemoBackend::animalsOf(const Call &call, const Json &body, QList<Record *> &animals)
{
    const std::optional<QStringList> ids = textsOf(body, "cattle_ids");
    if (!ids)
        return fieldError("cattle_ids", QStringLiteral("Informe a lista de animais."));
    QSet<QString> seen;
    for (const QString &id : *ids) {
        // An id sent twice counts once: ["a", "b", "a"] gives two animals, so a move writes one
        // movement for each animal and the count in the answer is right.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        Record *animal = findRecord(kCattle, id, call.user);
        if (!animal)
            return fieldError("cattle_ids", QStringLiteral("Animal não encontrado: ") + id);
        animals.append(animal);
    }
    return std::nullopt;
}

ScriptedAnswer DemoBackend::bulkMove(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    QList<Record *> animals;
    if (std::optional<ScriptedAnswer> refusal = animalsOf(call, *body, animals))
        return *refusal;
    // An empty or unknown paddock is refused; this call can move animals into a paddock but not
    // out of one.
    const QString paddockId = textOf(*body, "paddock_id");
    const Record *paddock = findRecord(kPaddocks, paddockId, call.user);
    if (!paddock)
        return fieldError("paddock_id", QStringLiteral("Piquete não encontrado."));

    // Both coordinates are needed to place the animals where the user dropped them. Otherwise they
    // go to the middle of the paddock, and when its polygon gives no centre either, their present
    // points stay.
    std::optional<map::GeoPoint> point;
    const std::optional<double> latitude = numberOf(*body, "latitude");
    const std::optional<double> longitude = numberOf(*body, "longitude");
    if (latitude && longitude)
        point = map::GeoPoint{*latitude, *longitude};
    else
        point = centreOf(paddock->body);
    // Taken once, so the movements of one request carry the same time.
    const QDateTime movedAt = now();
    for (Record *animal : std::as_const(animals)) {
        Json movement = Json::object();
        const QString movementId = newId();
        movement["id"] = utf8(movementId);
        movement["cattle"] = animal->body.value("id", Json());
        // Has to be read before current_paddock is overwritten below, or the movement would start
        // where it ends.
        movement["from_paddock"] = animal->body.value("current_paddock", Json());
        movement["to_paddock"] = utf8(paddockId);
        movement["moved_at"] = isoText(movedAt);
        movement["reason"] = utf8(textOf(*body, "reason"));
        movement["notes"] = utf8(textOf(*body, "notes"));
        // Goes into another collection than the animals and the paddock, so the pointers held here
        // stay good.
        storeRecord(kMovements, movementId, paddock->farm, std::move(movement));

        // The animals follow the paddock, which may belong to another farm of the same user.
        animal->farm = paddock->farm;
        animal->body["farm"] = utf8(paddock->farm);
        animal->body["current_paddock"] = utf8(paddockId);
        placeAnimal(animal->body);
        if (point)
            animal->body["map_point"] = map::pointToGeoJson(*point);
        // There are three cases: a lot that was sent, null included, is taken over; without one,
        // the animals leave their lot if keep_map_lot is false and otherwise stay in it.
        if (body->contains("map_lot_id"))
            animal->body["map_lot_id"] = body->at("map_lot_id");
        else if (!flagOf(*body, "keep_map_lot", true))
            animal->body["map_lot_id"] = nullptr;
        touch(*animal);
    }
    // Counts the animals after repeated ids were dropped.
    return jsonAnswer(200, Json{{"moved", animals.size()}});
}

// Changes several animals at once: first plain values, then the farm and paddock, then, if asked,
// a new lot on the map. The animals, the farm and the paddock are checked before the first animal
// is changed.
ScriptedAnswer DemoBackend::bulkUpdate(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    QList<Record *> animals;
    if (std::optional<ScriptedAnswer> refusal = animalsOf(call, *body, animals))
        return *refusal;
    QString farm = textOf(*body, "farm_id");
    if (!farm.isEmpty() && !ownFarm(call.user, farm))
        return unknownFarm("farm_id");
    const Record *destination = nullptr;
    if (const QString paddockId = textOf(*body, "paddock_id"); !paddockId.isEmpty()) {
        destination = findRecord(kPaddocks, paddockId, call.user);
        if (!destination)
            return fieldError("paddock_id", QStringLiteral("Piquete não encontrado."));
        // A paddock sent without a farm implies its own farm, so animals of another farm move
        // across to it.
        if (farm.isEmpty())
            farm = destination->farm;
    }
    // Worked out once for the destination, because the animals put there share the point.
    const std::optional<map::GeoPoint> centre =
        destination ? centreOf(destination->body) : std::optional<map::GeoPoint>();
    const bool clearPaddock = flagOf(*body, "clear_paddock", false);
    // Sets the paddock and the map point together. A null paddock clears both. With a paddock
    // whose centre is unknown the old point stays, and the condition also keeps centre from being
    // read while empty.
    const auto putInto = [&centre](Json &animal, const Record *paddock) {
        animal["current_paddock"] = paddock ? paddock->body.value("id", Json()) : Json();
        if (!paddock || centre)
            animal["map_point"] = paddock ? map::pointToGeoJson(*centre) : Json();
    };

    for (Record *animal : std::as_const(animals)) {
        Json &row = animal->body;
        // Just these keys are copied; others in the request are not written into the animals. A
        // null that was sent is written as null.
        for (const char *key : {"status", "breed", "sex", "category", "pregnancy_status", "branding"}) {
            if (body->contains(key))
                row[key] = body->at(key);
        }
        // Read after the new status has been written: an animal set to "sold" in this same request
        // is no longer active and is not moved by the branches below.
        const bool active = textOf(row, "status") == kActive;
        // Clearing applies to inactive animals too, but a destination in the same request takes
        // precedence.
        if (clearPaddock && !destination)
            putInto(row, nullptr);
        // A change of farm takes the animal out of its old paddock, because a paddock belongs to
        // one farm. It goes to the destination if that lies in the new farm, and has no paddock
        // otherwise.
        if (active && !farm.isEmpty() && farm != animal->farm) {
            animal->farm = farm;
            row["farm"] = utf8(farm);
            putInto(row, destination && destination->farm == farm ? destination : nullptr);
        } else if (active && destination && destination->farm == animal->farm) {
            putInto(row, destination);
        }
        // Needed after the branches above, since the paddock and module names depend on the
        // paddock they chose.
        placeAnimal(row);
        touch(*animal);
    }

    if (flagOf(*body, "new_map_lot", false)) {
        // One new lot for the active animals of each paddock, pinned beside them.
        QStringList paddocks;
        // QHash keeps no order, so the list beside it remembers the paddocks in the order they
        // were first met.
        QHash<QString, QList<Record *>> members;
        for (Record *animal : std::as_const(animals)) {
            // Read after the moves above, so the grouping follows the paddocks the animals have
            // now. Animals without one get no lot.
            const QString paddockId = textOf(animal->body, "current_paddock");
            if (textOf(animal->body, "status") != kActive || paddockId.isEmpty())
                continue;
            if (!members.contains(paddockId))
                paddocks.append(paddockId);
            members[paddockId].append(animal);
        }
        for (const QString &paddockId : std::as_const(paddocks)) {
            const QList<Record *> &group = members[paddockId];
            // Animals without a point are passed over and do not pull the middle towards anything.
            QList<map::GeoPoint> points;
            for (const Record *member : group) {
                if (const std::optional<map::GeoPoint> point = pointOf(member->body))
                    points.append(*point);
            }
            std::optional<map::GeoPoint> pin = map::centroidOf(points);
            // With no point to average, the paddock's own centre serves. If that is missing too,
            // the animals get the lot but keep whatever point they have.
            if (!pin) {
                if (const Record *paddock = findRecord(kPaddocks, paddockId, call.user))
                    pin = centreOf(paddock->body);
            }
            // Moves the pin sideways by the repository's own constant, so that the server and the
            // application put the lot in the same spot.
            if (pin)
                pin->longitude += cattle::CattleRepository::kLotPinLongitudeShift;
            // One id drawn for the group ties its animals together; the next paddock's group gets
            // another.
            const std::string lot = utf8(newId());
            for (Record *member : group) {
                member->body["map_lot_id"] = lot;
                if (pin)
                    member->body["map_point"] = map::pointToGeoJson(*pin);
                touch(*member);
            }
        }
    }
    return jsonAnswer(200, Json{{"updated", animals.size()}});
}

ScriptedAnswer DemoBackend::lockMapLot(const Call &call)
{
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    QList<Record *> animals;
    if (std::optional<ScriptedAnswer> refusal = animalsOf(call, *body, animals))
        return *refusal;
    // A request that does not say which is meant locks; unlocking needs an explicit false.
    const bool locked = flagOf(*body, "locked", true);
    for (Record *animal : std::as_const(animals)) {
        animal->body["map_lot_locked"] = locked;
        touch(*animal);
    }
    return jsonAnswer(200, Json{{"updated", animals.size()}});
}

// --- the map -----------------------------------------------------------------------

std::optional<ScriptedAnswer> DemoBackend::prepareModule(const Call &, Json &module, QString &)
{
    // The server works out the area itself.
    module["area_ha"] = areaOf(module);
    // These fill the gaps alone, so a name or colour that was sent is kept. The area above is
    // different: it is replaced whatever was sent.
    fillIn(module, "name", "");
    fillIn(module, "code", "");
    fillIn(module, "color", "#4CAF50");
    fillIn(module, "usable_area_manual", false);
    // Null means that no usable area was given, which is not the same as an area of zero.
    fillIn(module, "usable_area_ha", Json());
    fillIn(module, "is_active", true);
    return std::nullopt;
}

std::optional<ScriptedAnswer> DemoBackend::preparePaddock(const Call &call, Json &paddock, QString &farm)
{
    // A paddock belongs to the farm of its module.
    const Record *module = findRecord(kModules, textOf(paddock, "module"), call.user);
    if (!module)
        return fieldError("module", QStringLiteral("Módulo não encontrado."));
    // Works like a module's area: calculated from the polygon, null when there is none to read.
    paddock["area_ha"] = areaOf(paddock);
    fillIn(paddock, "name", "");
    fillIn(paddock, "code", "");
    fillIn(paddock, "counts_in_module_stocking", true);
    fillIn(paddock, "is_active", true);
    // Adds the farm, name and colour of the module, which has just been found, so they are sure to
    // be filled in.
    paddock = paddockFacts(std::move(paddock));
    // Replaces a farm sent with the request; createRecord then checks and stores this one.
    farm = module->farm;
    return std::nullopt;
}

// Returns the paddock with its module's farm, name and colour written in. Those are copies, so a
// change to the module has to be followed by renameModulePaddocks. It works on a copy of the
// paddock, which lets a caller compare before and after; with an unknown module the paddock comes
// back as it was.
Json DemoBackend::paddockFacts(Json paddock) const
{
    const Collection &modules = m_store.at(kModules);
    const auto module = modules.records.find(textOf(paddock, "module"));
    if (module == modules.records.end())
        return paddock;
    paddock["farm_id"] = utf8(module->second.farm);
    paddock["module_name"] = module->second.body.value("name", Json());
    paddock["module_color"] = module->second.body.value("color", Json());
    return paddock;
}

// Carries a module's new name or colour into its paddocks. Only paddocks that really differ are
// stored and touched, so the next pull does not resend the rest.
void DemoBackend::renameModulePaddocks(const QString &moduleId)
{
    for (auto &[id, paddock] : m_store.at(kPaddocks).records) {
        if (textOf(paddock.body, "module") != moduleId)
            continue;
        Json told = paddockFacts(paddock.body);
        if (told != paddock.body) {
            paddock.body = std::move(told);
            touch(paddock);
        }
    }
}

ScriptedAnswer DemoBackend::listMapFeatures(const Call &call)
{
    // The filter is optional: without it the features of all the user's farms are listed. A farm
    // that is not the user's gives an empty list and not an error.
    const QString farm = call.request.query.queryItemValue(QStringLiteral("farm"), QUrl::FullyDecoded);
    Json features = Json::array();
    const Collection &collection = m_store.at(kMapFeatures);
    for (const QString &id : collection.order) {
        const Record &feature = collection.records.at(id);
        if (ownFarm(call.user, feature.farm) && (farm.isEmpty() || feature.farm == farm))
            features.push_back(feature.body);
    }
    return jsonAnswer(200, features);
}

// --- finance and feed ----------------------------------------------------------------

std::optional<ScriptedAnswer> DemoBackend::prepareTransaction(const Call &call, Json &transaction, QString &)
{
    // A transaction without items, or with something other than a list there, is treated as having
    // none and gets an empty array.
    Json items = Json::array();
    if (const auto given = transaction.find("items"); given != transaction.end() && given->is_array())
        items = *given;
    const QString type = textOf(transaction, "type");
    const QString date = textOf(transaction, "occurred_at");
    const QString unit = textOf(transaction, "pricing_unit");
    // Needed for a sale alone, where it becomes the animal's status; "sold" is used when the
    // request does not give one.
    QString saleStatus = textOf(transaction, "sale_status");
    if (saleStatus.isEmpty())
        saleStatus = QStringLiteral("sold");
    // Pairs each animal with its item, so the animals can be written after the last item has been
    // checked. A bad item in third place therefore leaves the first two animals untouched.
    QList<std::pair<Record *, Json>> mirrored;
    for (Json &item : items) {
        if (!item.is_object())
            return fieldError("items", QStringLiteral("Item inválido."));
        if (textOf(item, "id").isEmpty())
            item["id"] = utf8(newId());
        Record *animal = findRecord(kCattle, textOf(item, "cattle"), call.user);
        if (!animal)
            return fieldError("items", QStringLiteral("Animal não encontrado: ") + textOf(item, "cattle"));
        // The uid is copied into the item, so the transaction can show the animal by it without
        // looking the animal up.
        item["cattle_uid"] = animal->body.value("uid", Json());
        // Takes a copy of the item, because the array itself is moved into the transaction after
        // the loop.
        mirrored.append({animal, item});
    }
    transaction["items"] = std::move(items);
    // A purchase or a sale is written into its animals, as the application
    // writes it into its own copies.
    for (auto &[animal, item] : mirrored) {
        Json &row = animal->body;
        const Json amount = item.value("amount", Json());
        const Json weight = item.value("weight_kg", Json());
        // A purchase sets the price and its unit anew. The weight is written if one was given, and
        // the date of acquisition if the animal has none, so a date already known is not lost.
        if (type == QLatin1String("purchase")) {
            row["purchase_price"] = amount;
            row["purchase_pricing_unit"] = utf8(unit);
            row["purchase_currency"] = "BRL";
            if (!weight.is_null())
                row["acquisition_weight_kg"] = weight;
            if (textOf(row, "acquisition_date").isEmpty())
                row["acquisition_date"] = utf8(date);
        } else if (type == QLatin1String("sale")) {
            // The sale takes the animal out of the active herd, which is why bulkUpdate no longer
            // moves or groups it.
            row["status"] = utf8(saleStatus);
            row["sale_price"] = amount;
            row["sale_pricing_unit"] = utf8(unit);
            row["sale_currency"] = "BRL";
            row["sold_at"] = utf8(date);
            if (!weight.is_null())
                row["sale_weight_kg"] = weight;
        } else {
            // Another type is stored as a transaction but says nothing about its animals, so their
            // change time stays as well.
            continue;
        }
        touch(*animal);
    }
    return std::nullopt;
}

// A programme needs a product that is there, whose name is copied into it. It starts active and
// not paused, whatever the request said about that.
std::optional<ScriptedAnswer> DemoBackend::prepareProgram(const Call &call, Json &program, QString &)
{
    const Record *product = findRecord(kFeedProducts, textOf(program, "product"), call.user);
    if (!product)
        return fieldError("product", QStringLiteral("Produto não encontrado."));
    program["product_name"] = product->body.value("name", Json());
    program["status"] = utf8(kActive);
    program["paused_on"] = nullptr;
    return std::nullopt;
}

ScriptedAnswer DemoBackend::pauseProgram(const Call &call, bool pause)
{
    Record *program = findRecord(kPrograms, call.ids.value(0), call.user);
    if (!program)
        return notFound();
    // A JSON object is required even when there are no notes to send; {} is enough.
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    program->body["status"] = pause ? "paused" : "active";
    // Pausing records the local calendar day, as in "2024-06-30", and not an instant; resuming
    // sets it back to null.
    program->body["paused_on"] = pause ? Json(utf8(Clock::current().todayLocal().toString(Qt::ISODate))) : Json();
    if (body->contains("notes"))
        program->body["notes"] = body->at("notes");
    touch(*program);
    return jsonAnswer(200, program->body);
}

std::optional<ScriptedAnswer> DemoBackend::prepareSupply(const Call &call, Json &supply, QString &farm)
{
    // A supply belongs to its programme's farm and lot.
    const Record *program = findRecord(kPrograms, textOf(supply, "program"), call.user);
    if (!program)
        return fieldError("program", QStringLiteral("Programa não encontrado."));
    // Zero, negative, missing and unreadable amounts are all refused.
    const std::optional<double> quantity = numberOf(supply, "quantity_kg");
    if (!quantity || *quantity <= 0)
        return fieldError("quantity_kg", QStringLiteral("Informe os kg fornecidos."));
    const Record *product = findRecord(kFeedProducts, textOf(program->body, "product"), call.user);
    // The price is the one sent, else the product's default, else zero, which still lets the
    // supply be stored. The product is looked up again through the programme, and a null one
    // simply gives no default.
    std::optional<double> price = numberOf(supply, "price_per_kg_input");
    if (!price)
        price = product ? numberOf(product->body, "default_price_per_kg") : std::nullopt;
    farm = program->farm;
    // Product, lot and paddock are copied from the programme as it is now; a later change to the
    // programme does not reach supplies already stored.
    supply["product"] = program->body.value("product", Json());
    supply["product_name"] = program->body.value("product_name", Json());
    supply["map_lot_id"] = program->body.value("map_lot_id", Json());
    supply["paddock"] = program->body.value("paddock", Json());
    supply["price_per_kg"] = price.value_or(0.0);
    // 7 kg at 1.333 make 9.331, which is stored as 9.33; the price for each kilogram is not
    // rounded.
    supply["total_amount"] = roundToCents(price.value_or(0.0) * *quantity);
    fillIn(supply, "currency", "BRL");
    fillIn(supply, "head_count", Json());
    return std::nullopt;
}

// --- the chute -----------------------------------------------------------------------

std::optional<ScriptedAnswer> DemoBackend::prepareSession(const Call &, Json &session, QString &)
{
    fillIn(session, "name", "");
    // Written over whatever was sent: a new session starts active, empty and at the server's own
    // time. addSessionRecord counts on from the zero in record_count.
    session["status"] = utf8(kActive);
    session["started_at"] = isoText(now());
    session["completed_at"] = nullptr;
    session["record_count"] = 0;
    session["separations"] = Json::array();
    session["separation_assignments"] = Json::object();
    return std::nullopt;
}

ScriptedAnswer DemoBackend::listSessions(const Call &call)
{
    // The latest started first.
    Json sessions = Json::array();
    const Collection &collection = m_store.at(kSessions);
    // The start time is set when a session is created, so walking the order of creation backwards
    // gives the latest first without sorting.
    for (auto id = collection.order.crbegin(); id != collection.order.crend(); ++id) {
        const Record &session = collection.records.at(*id);
        if (ownFarm(call.user, session.farm))
            sessions.push_back(session.body);
    }
    return jsonAnswer(200, sessions);
}

ScriptedAnswer DemoBackend::completeSession(const Call &call)
{
    Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    session->body["status"] = "completed";
    session->body["completed_at"] = isoText(now());
    touch(*session);
    return jsonAnswer(200, session->body);
}

ScriptedAnswer DemoBackend::listSessionRecords(const Call &call)
{
    const QString sessionId = call.ids.value(0);
    // The session is looked up for the check alone: it has to exist and belong to the user before
    // its records are listed.
    if (!findRecord(kSessions, sessionId, call.user))
        return notFound();
    // The latest first.
    Json records = Json::array();
    const Collection &collection = m_store.at(kChuteRecords);
    for (auto id = collection.order.crbegin(); id != collection.order.crend(); ++id) {
        const Record &record = collection.records.at(*id);
        if (textOf(record.body, "session") == sessionId)
            records.push_back(record.body);
    }
    return jsonAnswer(200, records);
}

// Finds the animal that a set of identifiers names in one farm, or null. One kind of identifier is
// tried against the whole herd before the next: if the uid fits one animal and the tattoo another,
// the uid decides.
DemoBackend::Record *DemoBackend::animalNamedBy(const QString &farm, const Json &keys)
{
    Collection &cattle = m_store.at(kCattle);
    const auto find = [&](const char *key, const QStringList &columns) -> Record * {
        const QString wanted = textOf(keys, key).trimmed();
        // A blank identifier is skipped; otherwise it would match the first animal whose own field
        // is empty.
        if (wanted.isEmpty())
            return nullptr;
        for (const QString &id : std::as_const(cattle.order)) {
            Record &animal = cattle.records.at(id);
            if (animal.farm != farm || textOf(animal.body, "status") == kExcluded)
                continue;
            for (const QString &column : columns) {
                // Upper and lower case count as equal. The temporary bytes behind constData() live
                // until the end of this expression, which is long enough for textOf.
                if (textOf(animal.body, column.toUtf8().constData()).compare(wanted, Qt::CaseInsensitive) == 0)
                    return &animal;
            }
        }
        return nullptr;
    };
    // The identifiers in the order the chute tries them; a visual tag alone
    // may be either side's.
    const QString left = QStringLiteral("visual_tag_left");
    const QString right = QStringLiteral("visual_tag_right");
    // The sequence is the rule of precedence, so moving a row changes which animal is found. A
    // plain "visual_tag" tries both sides on an animal before it goes on to the next one.
    const std::pair<const char *, QStringList> order[] = {
        {"uid", {QStringLiteral("uid")}},   {"electronic_tag", {QStringLiteral("electronic_tag")}},
        {"visual_tag_left", {left}},        {"visual_tag_right", {right}},
        {"visual_tag", {left, right}},      {"tattoo", {QStringLiteral("tattoo")}}};
    for (const auto &[key, columns] : order) {
        if (Record *animal = find(key, columns))
            return animal;
    }
    return nullptr;
}

// Books one animal's passage through the chute: finds or creates the animal, updates its weight,
// stores a weighing and a chute record, and raises the session's count. The checks on the id and
// the weight come first, so a refused request leaves no trace of any of these.
ScriptedAnswer DemoBackend::addSessionRecord(const Call &call)
{
    const QString sessionId = call.ids.value(0);
    Record *session = findRecord(kSessions, sessionId, call.user);
    if (!session)
        return notFound();
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    QString id = textOf(*body, "id").trimmed();
    if (id.isEmpty())
        id = newId();
    else if (!isUuid(id))
        return fieldError("id", QStringLiteral("Identificador inválido."));
    // A record sent again is refused here, before it could weigh the animal a second time or raise
    // the count.
    if (m_store.at(kChuteRecords).records.count(id))
        return duplicateId();
    const std::optional<double> weight = numberOf(*body, "weight_kg");
    if (!weight || *weight <= 0)
        return fieldError("weight_kg", QStringLiteral("Informe o peso."));

    // The animal the identifiers name, or a new one of the session's farm.
    const QString farm = session->farm;
    Record *animal = animalNamedBy(farm, *body);
    // Remembered before the pointer is filled below; the record reports it as "was_created".
    const bool created = !animal;
    if (created) {
        Json fresh = Json::object();
        // Copies the identifiers and the sex. A plain "visual_tag" is used for searching and is
        // not stored, because it does not say which side it is on.
        for (const char *key : {"uid", "electronic_tag", "visual_tag_left", "visual_tag_right", "sex"})
            fresh[key] = utf8(textOf(*body, key));
        fresh["farm"] = utf8(farm);
        // A copy, because prepareAnimal takes the farm by reference and the one above is const.
        QString animalFarm = farm;
        prepareAnimal(call, fresh, animalFarm);
        const QString animalId = newId();
        fresh["id"] = utf8(animalId);
        // The pointer now leads to the stored animal, so new and known animals take the same path
        // from here on.
        animal = &storeRecord(kCattle, animalId, farm, std::move(fresh));
    }
    Json &row = animal->body;
    row["current_weight_kg"] = *weight;
    // An empty branding or pregnancy status means that nothing was noted and leaves the animal's
    // present value alone. Branding is kept in capitals.
    if (const QString branding = textOf(*body, "branding").trimmed(); !branding.isEmpty())
        row["branding"] = utf8(branding.toUpper());
    if (const QString pregnancy = textOf(*body, "pregnancy_status"); !pregnancy.isEmpty())
        row["pregnancy_status"] = utf8(pregnancy);
    touch(*animal);

    // Shared by the weighing and the chute record, so the two show the same moment.
    const QDateTime recordedAt = now();
    QString weightId = textOf(*body, "weight_id");
    // The application may choose the weighing's id. Unlike the record's own id, one that is
    // unusable or already taken is replaced by a new one and does not refuse the request.
    if (!isUuid(weightId) || m_store.at(kWeights).records.count(weightId))
        weightId = newId();
    Json weighing = Json::object();
    weighing["id"] = utf8(weightId);
    weighing["cattle"] = row.value("id", Json());
    weighing["weight_kg"] = *weight;
    weighing["recorded_at"] = isoText(recordedAt);
    weighing["method"] = "scale";
    weighing["notes"] = utf8(textOf(*body, "notes"));
    // Kept as a record of its own, so that lookUpAnimal can show the animal's weight history.
    storeRecord(kWeights, weightId, farm, std::move(weighing));

    // Numbers the records of a session from 1: with four already booked, this one becomes 5 and
    // the count is set to 5 below.
    const qint64 sequence = session->body.value("record_count", qint64(0)) + 1;
    Json record = Json::object();
    record["id"] = utf8(id);
    record["session"] = utf8(sessionId);
    record["cattle"] = row.value("id", Json());
    record["cattle_uid"] = row.value("uid", Json());
    record["sequence"] = sequence;
    record["weight_kg"] = *weight;
    record["recorded_at"] = isoText(recordedAt);
    // The record keeps what was said this time, empty included, while the animal keeps its last
    // known value.
    record["pregnancy_status"] = utf8(textOf(*body, "pregnancy_status"));
    record["notes"] = utf8(textOf(*body, "notes"));
    record["branding"] = utf8(textOf(*body, "branding").trimmed().toUpper());
    record["was_created"] = created;
    record["vaccine_ids"] = body->value("vaccine_ids", Json::array());
    const Record &stored = storeRecord(kChuteRecords, id, farm, std::move(record));

    // Written after the record has been stored; the next record's number is taken from it.
    session->body["record_count"] = sequence;
    touch(*session);
    return jsonAnswer(201, stored.body);
}

ScriptedAnswer DemoBackend::lookUpAnimal(const Call &call)
{
    const Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    // The query's parameters are put into a JSON object, so the search is the same one that
    // addSessionRecord runs on its body. A lookup therefore finds the animal that the record will
    // be booked on.
    Json keys = Json::object();
    for (const auto &[key, value] : call.request.query.queryItems(QUrl::FullyDecoded))
        keys[utf8(key)] = utf8(value);
    const Record *animal = animalNamedBy(session->farm, keys);
    // Not finding an animal is an ordinary result in the chute, so it answers 200 with a flag; 404
    // is left for an unknown session.
    if (!animal)
        return jsonAnswer(200, Json{{"found", false}});
    // Its weighings, the oldest first.
    Json history = Json::array();
    const Collection &weights = m_store.at(kWeights);
    // Weighings are stored as they happen, so the order of creation is also the order in time.
    for (const QString &id : weights.order) {
        const Json &weighing = weights.records.at(id).body;
        if (weighing.value("cattle", Json()) == animal->body.value("id", Json())) {
            history.push_back(Json{{"weight_kg", weighing.value("weight_kg", Json())},
                                   {"recorded_at", weighing.value("recorded_at", Json())}});
        }
    }
    return jsonAnswer(200, Json{{"found", true}, {"cattle", animal->body}, {"weight_history", history}});
}

ScriptedAnswer DemoBackend::readSeparations(const Call &call)
{
    const Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    // The defaults stand in for a session in which these keys are missing, so the answer has both
    // members in any case.
    return jsonAnswer(200, Json{{"ok", true},
                                {"separations", session->body.value("separations", Json::array())},
                                {"assignments", session->body.value("separation_assignments", Json::object())}});
}

ScriptedAnswer DemoBackend::saveSeparations(const Call &call)
{
    Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    // The groups and the assignments are taken separately: a part that is missing or of the wrong
    // type leaves the stored one as it is, and a valid one replaces it whole.
    if (const auto groups = body->find("separations"); groups != body->end() && groups->is_array())
        session->body["separations"] = *groups;
    if (const auto assignments = body->find("assignments"); assignments != body->end() && assignments->is_object())
        session->body["separation_assignments"] = *assignments;
    touch(*session);
    // Answers with what is now stored, in the same form as a plain read.
    return readSeparations(call);
}

ScriptedAnswer DemoBackend::readImmediateSeparation(const Call &call)
{
    const Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    // Null until a configuration has been saved, since prepareSession does not set one.
    return jsonAnswer(200, Json{{"config", session->body.value("immediate_separation", Json())}});
}

ScriptedAnswer DemoBackend::saveImmediateSeparation(const Call &call)
{
    Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    const std::optional<Json> body = jsonObject(call.request);
    if (!body)
        return notAnObject();
    const auto config = body->find("config");
    // Null does not pass either, so a stored configuration can be replaced by another object but
    // not removed through this call.
    if (config == body->end() || !config->is_object())
        return fieldError("config", QStringLiteral("Configuração inválida."));
    session->body["immediate_separation"] = *config;
    touch(*session);
    return readImmediateSeparation(call);
}

ScriptedAnswer DemoBackend::listSessionVaccines(const Call &call)
{
    const Record *session = findRecord(kSessions, call.ids.value(0), call.user);
    if (!session)
        return notFound();
    Json vaccines = Json::array();
    const Collection &collection = m_store.at(kFarmVaccines);
    for (const QString &id : collection.order) {
        const Record &vaccine = collection.records.at(id);
        // Vaccines belong to a farm and not to a session, so a session offers the whole catalogue
        // of its farm.
        if (vaccine.farm == session->farm)
            vaccines.push_back(vaccine.body);
    }
    return jsonAnswer(200, vaccines);
}

// --- helpers -------------------------------------------------------------------------

std::optional<QString> DemoBackend::signedInUser(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    // The scheme has to be written just like this, with the space; the token begins after those
    // seven characters.
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromLatin1(authorization.mid(7)).trimmed();
    const auto it = m_accessTokens.constFind(token);
    // A token is good when issueTokens has handed it out in this run; the tokens live in memory
    // and are gone after a restart.
    if (it == m_accessTokens.constEnd())
        return std::nullopt;
    return *it;
}

// Tells a request without credentials from one with a token that does not hold. The second gets
// the code "token_not_valid", the same as a refused refresh token.
ScriptedAnswer DemoBackend::notSignedIn(const RecordedRequest &request)
{
    if (request.header("Authorization").isEmpty())
        return detailAnswer(401, QStringLiteral("As credenciais de autenticação não foram "
                                                "fornecidas."));
    Json body = Json::object();
    body["detail"] = "O token informado não é válido para nenhum tipo de token.";
    body["code"] = "token_not_valid";
    return jsonAnswer(401, body);
}

// Adds a new pair and leaves the user's earlier tokens working, so the same user can be signed in
// on several devices.
Json DemoBackend::issueTokens(const QString &username)
{
    const QString access =
        QStringLiteral("demo-access-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString refresh =
        QStringLiteral("demo-refresh-") + QUuid::createUuid().toString(QUuid::Id128);
    m_accessTokens.insert(access, username);
    m_refreshTokens.insert(refresh, username);
    Json body = Json::object();
    body["access"] = access.toStdString();
    body["refresh"] = refresh.toStdString();
    return body;
}

Json DemoBackend::userJson(const QString &username) const
{
    // A copy; an unknown name would give an empty account and not an error.
    const Account account = m_accounts.value(username);
    Json body = Json::object();
    body["pk"] = account.id;
    body["username"] = username.toStdString();
    body["email"] = account.email.toStdString();
    body["first_name"] = account.firstName.toStdString();
    body["last_name"] = account.lastName.toStdString();
    body["preferred_language"] = account.language.toStdString();
    return body;
}

Json DemoBackend::farmJson(const Farm &farm)
{
    Json body = Json::object();
    body["id"] = farm.id.toStdString();
    body["name"] = farm.name.toStdString();
    body["code"] = farm.code.toStdString();
    body["state"] = farm.state.toStdString();
    body["city"] = farm.city.toStdString();
    body["is_active"] = true;
    body["updated_at"] = bovira::formatIsoUtcMillis(farm.updatedAt).toStdString();
    // Holds for the farms sent out, because the callers pass a farm to the user who owns it.
    body["my_role"] = "owner";
    return body;
}

// The pointer leads into m_farms, where adding a farm may move the elements, so it is for use at
// once and not for keeping.
const DemoBackend::Farm *DemoBackend::findFarm(const QString &id) const
{
    for (const Farm &farm : m_farms) {
        if (farm.id == id)
            return &farm;
    }
    return nullptr;
}

// The one test of access: a farm belongs to the single user in its owner field. An unknown farm
// and somebody else's both give null.
const DemoBackend::Farm *DemoBackend::ownFarm(const QString &user, const QString &id) const
{
    const Farm *farm = findFarm(id);
    return farm && farm->owner == user ? farm : nullptr;
}

// Access goes by the farm in the record and not by the one in its body, which is why handlers that
// change the farm have to set the record's field as well.
DemoBackend::Record *DemoBackend::findRecord(const QString &kind, const QString &id, const QString &user)
{
    Collection &collection = m_store.at(kind);
    const auto found = collection.records.find(id);
    if (found == collection.records.end() || !ownFarm(user, found->second.farm))
        return nullptr;
    return &found->second;
}

// Puts a new record into its collection and stamps its times. The id must not be in use yet: a
// second call with it would replace the body but list the id twice in the order, and the pull
// would send the row twice. Callers check the id or draw a new one.
DemoBackend::Record &DemoBackend::storeRecord(const QString &kind, const QString &id, const QString &farm,
                                              Json body)
{
    Collection &collection = m_store.at(kind);
    Record &record = collection.records[id];
    record.body = std::move(body);
    record.farm = farm;
    record.body["created_at"] = isoText(now());
    // Sets the change time, without which a pull with "since" could not pick the new record.
    touch(record);
    collection.order.append(id);
    return record;
}

// Takes the id out of both places. If it stayed in the order, the at() calls that walk it would
// throw.
void DemoBackend::removeRecord(const QString &kind, const QString &id)
{
    Collection &collection = m_store.at(kind);
    collection.records.erase(id);
    collection.order.removeAll(id);
}

// Stamps a change in both forms from one reading of the clock: the time that syncPull compares and
// the text that the application sees. Call it after changing a body or a farm, or pulls with
// "since" miss the change.
void DemoBackend::touch(Record &record)
{
    record.changedAt = now();
    record.body["updated_at"] = isoText(record.changedAt);
}

// Writes the names of the animal's paddock and module into its body, taken from the paddock, which
// holds its module's name already. The change time is left to the caller.
void DemoBackend::placeAnimal(Json &animal) const
{
    const Collection &paddocks = m_store.at(kPaddocks);
    const auto paddock = paddocks.records.find(textOf(animal, "current_paddock"));
    // No paddock, or one that is not there. An empty id becomes null, while an unknown one stays
    // as it was sent; the names are cleared in both cases.
    if (paddock == paddocks.records.end()) {
        if (textOf(animal, "current_paddock").isEmpty())
            animal["current_paddock"] = nullptr;
        animal["paddock_name"] = nullptr;
        animal["module_id"] = nullptr;
        animal["module_name"] = nullptr;
        return;
    }
    const Json &facts = paddock->second.body;
    animal["paddock_name"] = facts.value("name", Json());
    animal["module_id"] = facts.value("module", Json());
    animal["module_name"] = facts.value("module_name", Json());
}

// Draws a readable identifier from the farm's code and a running number, "FBV-0007" for instance.
// Without a code the prefix is "BOV".
QString DemoBackend::newUid(const QString &farm)
{
    const Farm *owner = findFarm(farm);
    const QString prefix = owner && !owner->code.isEmpty() ? owner->code.toUpper() : QStringLiteral("BOV");
    // Gathers the uids in use in this farm, excluded animals included, since the application may
    // have sent some of its own.
    QSet<QString> taken;
    for (const auto &[id, animal] : m_store.at(kCattle).records) {
        if (animal.farm == farm)
            taken.insert(textOf(animal.body, "uid"));
    }
    QString uid;
    do {
        // Pads to four digits, and longer numbers simply grow, so 12345 gives "FBV-12345". The
        // counter serves all farms and moves on with each try, so a taken number is skipped and
        // the loop comes to an end.
        uid = prefix + QLatin1Char('-') + QStringLiteral("%1").arg(m_nextUid++, 4, 10, QLatin1Char('0'));
    } while (taken.contains(uid));
    return uid;
}

} // namespace bovira::test
