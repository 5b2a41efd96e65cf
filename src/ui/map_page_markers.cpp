#include "ui/map_page_markers.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace bovira::mappage {

namespace {


QFont pixelFont(double pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(int(std::round(pixels)));
    font.setWeight(weight);
    return font;
}

// Text on one line in `rect`, cut with an ellipsis when it does not fit.
void drawElided(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment align)
{
    const QFontMetricsF metrics(painter.font());
    painter.drawText(rect, int(align | Qt::TextSingleLine), metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

// A soft shadow under a rounded box: a few widening outlines of fading
// colour.
void drawShadow(QPainter &painter, const QRectF &box, double radius, const QColor &colour, int layers)
{
    painter.setPen(Qt::NoPen);
    for (int i = layers; i >= 1; --i) {
        QColor shade = colour;
        shade.setAlphaF(colour.alphaF() / (i + 1));
        painter.setBrush(shade);
        const double grow = i * 1.0;
        painter.drawRoundedRect(box.adjusted(-grow, -grow + 1.5, grow, grow + 1.5), radius + grow, radius + grow);
    }
}

QString pinLook(const LotPinData &pin)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(pin.males)
        .arg(pin.females)
        .arg(pin.stocking, pin.days)
        .arg(int(pin.locked))
        .arg(int(pin.compact))
        .arg(int(pin.ghost));
}

} // namespace

void paintMapLabel(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const MapLabelData label = marker.data.value<MapLabelData>();
    const QRectF frame = box.adjusted(1, 1, -1, -1);
    painter.setPen(QPen(label.borderColor, 1.5));
    painter.setBrush(BoviraTheme::kMapLabelBackground);
    painter.drawRoundedRect(frame, 6, 6);
    const QRectF text = frame.adjusted(6, 2, -6, -2);
    const bool twoLines = !label.subtitle.isEmpty();
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(label.compact ? 11.5 : 12.5, QFont::DemiBold));
    if (!twoLines) {
        drawElided(painter, text, label.title, Qt::AlignCenter);
        return;
    }
    const QRectF top(text.left(), text.top(), text.width(), text.height() * 0.55);
    const QRectF bottom(text.left(), top.bottom(), text.width(), text.height() - top.height());
    drawElided(painter, top, label.title, Qt::AlignHCenter | Qt::AlignBottom);
    painter.setPen(QColor(255, 255, 255, 190));
    painter.setFont(pixelFont(label.compact ? 10 : 10.5));
    drawElided(painter, bottom, label.subtitle, Qt::AlignHCenter | Qt::AlignTop);
}

void paintPaddockBadge(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const PaddockBadgeData badge = marker.data.value<PaddockBadgeData>();
    const QRectF frame = box.adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BoviraTheme::kMapHint);
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.setFont(pixelFont(12, QFont::Bold));
    const double half = frame.width() / 2;
    const auto part = [&](double left, int count, const QColor &colour) {
        const QRectF icon(left + 5, frame.center().y() - 7, 14, 14);
        MaterialIcons::paint(painter, icon.toAlignedRect(), QStringLiteral("pets"), colour);
        painter.setPen(colour);
        drawElided(painter, QRectF(icon.right() + 2, frame.top(), half - 21, frame.height()),
                   map::formatLotCount(count), Qt::AlignLeft | Qt::AlignVCenter);
    };
    part(frame.left(), badge.males, BoviraTheme::kMapPaleBlue);
    part(frame.left() + half - 2, badge.females, BoviraTheme::kMapBadgeFemale);
}

void paintLotPin(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const LotPinData pin = marker.data.value<LotPinData>();
    const QSizeF cardSize = pin.compact ? kCompactCardSize : kFullCardSize;
    QRectF card(QPointF(0, 0), cardSize);
    card.moveCenter(box.center());
    const QColor outline = pin.locked ? BoviraTheme::kMapLocked : BoviraTheme::kMapSlate;
    QColor shadow = pin.locked ? QColor(180, 83, 9, 90) : QColor(15, 23, 42, 70);
    if (pin.ghost)
        shadow.setAlpha(std::min(255, shadow.alpha() * 2));
    drawShadow(painter, card, 9, shadow, pin.ghost ? 4 : 2);
    painter.setPen(QPen(outline, pin.locked ? 2 : 1.5));
    painter.setBrush(BoviraTheme::kMapCardBackground);
    painter.drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);

    // The counts: males in blue, " · ", females in pink, centred together.
    const QFont counts = pixelFont(pin.compact ? 14 : 15, QFont::Bold);
    const QString males = map::formatLotCount(pin.males);
    const QString dot = QStringLiteral(" · ");
    const QString females = map::formatLotCount(pin.females);
    const QFontMetricsF metrics(counts);
    const double width = metrics.horizontalAdvance(males) + metrics.horizontalAdvance(dot)
                         + metrics.horizontalAdvance(females);
    const double lineHeight = metrics.height();
    const QRectF inner = card.adjusted(5, 4, -5, -4);
    double top = inner.center().y() - lineHeight / 2;
    if (!pin.compact)
        top = inner.top() + 3;
    painter.setFont(counts);
    double x = inner.center().x() - width / 2;
    const auto put = [&](const QString &text, const QColor &colour) {
        painter.setPen(colour);
        painter.drawText(QRectF(x, top, metrics.horizontalAdvance(text) + 1, lineHeight),
                         int(Qt::AlignLeft | Qt::AlignVCenter), text);
        x += metrics.horizontalAdvance(text);
    };
    put(males, BoviraTheme::kMapMale);
    put(dot, BoviraTheme::kMapSlate);
    put(females, BoviraTheme::kMapFemale);
    if (pin.compact)
        return;
    const double lineTop = top + lineHeight + 2;
    const double rest = (inner.bottom() - lineTop) / 2;
    painter.setFont(pixelFont(11, QFont::DemiBold));
    painter.setPen(BoviraTheme::kMapCardText);
    drawElided(painter, QRectF(inner.left(), lineTop, inner.width(), rest), pin.stocking, Qt::AlignCenter);
    painter.setFont(pixelFont(11));
    painter.setPen(BoviraTheme::kMapCardMuted);
    drawElided(painter, QRectF(inner.left(), lineTop + rest, inner.width() - 8, rest), pin.days, Qt::AlignCenter);
}

void paintLotLock(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const bool locked = marker.data.value<LotLockData>().locked;
    const QRectF disc = box.adjusted(1, 1, -1, -1);
    painter.setPen(QPen(locked ? BoviraTheme::kMapLocked : BoviraTheme::kMapSlate, 1));
    painter.setBrush(locked ? BoviraTheme::kMapLockedDisc : BoviraTheme::kMapUnlockedDisc);
    painter.drawEllipse(disc);
    const QRectF icon = disc.adjusted(4, 4, -4, -4);
    MaterialIcons::paint(painter, icon.toAlignedRect(), locked ? QStringLiteral("lock") : QStringLiteral("lock_open"),
                         locked ? BoviraTheme::kMapLocked : BoviraTheme::kMapCardMuted);
}

void paintPointOrHandle(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    if (marker.data.canConvert<MapHandleData>()) {
        const MapHandleData handle = marker.data.value<MapHandleData>();
        const QColor green = BoviraTheme::kPrimary;
        const QRectF disc = box.adjusted(1, 1, -1, -1);
        if (handle.midpoint) {
            QColor faint = green;
            faint.setAlphaF(0.55);
            painter.setPen(QPen(faint, 1.5));
            painter.setBrush(Qt::white);
        } else {
            painter.setPen(QPen(handle.held ? QColor(Qt::white) : green, 2));
            painter.setBrush(handle.held ? green : QColor(Qt::white));
        }
        painter.drawEllipse(disc);
        return;
    }
    const QRectF icon(box.center().x() - 14, box.center().y() - 14, 28, 28);
    MaterialIcons::paint(painter, icon.toAlignedRect(), QStringLiteral("place"), BoviraTheme::kMapFeature);
}

QSizeF pinMarkerSize(map::LotLod lod)
{
    return lod == map::LotLod::full ? kFullPinSize : kCompactPinSize;
}

QSizeF pinCardSize(map::LotLod lod)
{
    return lod == map::LotLod::full ? kFullCardSize : kCompactCardSize;
}

QPointF lockButtonAnchor(map::LotLod lod)
{
    // The button's centre 3 pixels inside the card's lower right corner.
    const QSizeF card = pinCardSize(lod);
    const double dx = card.width() / 2 - 3;
    const double dy = card.height() / 2 - 3;
    return {0.5 - dx / kLockButtonSize, 0.5 - dy / kLockButtonSize};
}

mapview::MapMarker lotPinMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive, bool ghost)
{
    LotPinData pin;
    pin.males = lot.males;
    pin.females = lot.females;
    pin.locked = lot.locked;
    pin.compact = lod != map::LotLod::full;
    pin.ghost = ghost;
    if (!pin.compact) {
        pin.stocking = lot.stockingLabel();
        pin.days = lot.daysLabel();
    }
    mapview::MapMarker marker;
    marker.id = lot.key();
    marker.position = lot.position;
    marker.size = pinMarkerSize(lod);
    marker.look = pinLook(pin);
    marker.hitTestable = interactive;
    marker.draggable = interactive;
    marker.opacity = ghost ? 0.9 : 1.0;
    marker.data = QVariant::fromValue(pin);
    return marker;
}

mapview::MapMarker lotLockMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive)
{
    mapview::MapMarker marker;
    marker.id = lot.key();
    marker.position = lot.position;
    marker.size = QSizeF(kLockButtonSize, kLockButtonSize);
    marker.anchor = lockButtonAnchor(lod);
    marker.look = lot.locked ? QStringLiteral("locked") : QStringLiteral("open");
    marker.hitTestable = interactive;
    marker.data = QVariant::fromValue(LotLockData{lot.locked});
    return marker;
}

bool labelPointAllowed(const map::GeoPoint &point, const map::Ring &ring)
{
    return ring.size() < 3 || map::pointInPolygon(point, ring);
}

QList<map::GeoPoint> spreadLabelPoints(const QList<LabelPlacement> &entries, const mapview::MapCamera &camera)
{
    QList<map::GeoPoint> points;
    points.reserve(entries.size());
    for (const LabelPlacement &entry : entries)
        points.append(entry.point);
    if (entries.size() < 2 || !camera.hasViewport())
        return points;

    const qsizetype n = entries.size();
    QList<double> x(n);
    QList<double> y(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF screen = camera.geoToScreen(entries.at(i).point);
        x[i] = screen.x();
        y[i] = screen.y();
    }
    // Moves entry i to (x[i], newY) when its label may stand there.
    const auto tryMove = [&](qsizetype i, double newY) {
        const map::GeoPoint point = camera.screenToGeo(QPointF(x[i], newY));
        if (!labelPointAllowed(point, entries.at(i).ring))
            return false;
        y[i] = newY;
        return true;
    };

    for (int pass = 0; pass < kSpreadPasses; ++pass) {
        bool moved = false;
        for (qsizetype j = 0; j < n; ++j) {
            for (qsizetype k = j + 1; k < n; ++k) {
                if (!(std::abs(x[j] - x[k]) < kLabelOverlapX && std::abs(y[j] - y[k]) < kLabelOverlapY))
                    continue;
                const double d = std::abs(y[j] - y[k]);
                const double gap = (kLabelOverlapY - d) / 2 + 2;
                qsizetype up = j;
                qsizetype down = k;
                if (entries.at(j).module != entries.at(k).module) {
                    up = entries.at(j).module ? j : k;
                    down = entries.at(j).module ? k : j;
                } else if (y[j] > y[k]) {
                    up = k;
                    down = j;
                }
                const double upStart = y[up];
                const double downStart = y[down];
                bool done = false;
                for (double factor : {1.0, 0.7, 0.45, 0.25}) {
                    const bool upMoved = tryMove(up, upStart - factor * gap);
                    const bool downMoved = tryMove(down, downStart + factor * gap);
                    if (upMoved || downMoved) {
                        done = true;
                        break;
                    }
                }
                if (!done)
                    done = tryMove(down, y[down] + 2 * gap) || tryMove(up, y[up] - 2 * gap);
                moved = moved || done;
            }
        }
        if (!moved)
            break;
    }

    for (qsizetype i = 0; i < n; ++i)
        points[i] = camera.screenToGeo(QPointF(x[i], y[i]));
    return points;
}

std::optional<qsizetype> findLotPinAt(const QList<map::HerdLot> &lots, const mapview::MapCamera &camera,
                                      const map::GeoPoint &point, const QString &excludedKey)
{
    if (!camera.hasViewport())
        return std::nullopt;
    const QPointF at = camera.geoToScreen(point);
    std::optional<qsizetype> best;
    double bestDistance = 0;
    for (qsizetype i = 0; i < lots.size(); ++i) {
        const map::HerdLot &lot = lots.at(i);
        if (lot.key() == excludedKey)
            continue;
        const QPointF pin = camera.geoToScreen(lot.position);
        const double distance = std::hypot(pin.x() - at.x(), pin.y() - at.y());
        if (distance > kMergeRadius)
            continue;
        if (!best || distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace bovira::mappage
