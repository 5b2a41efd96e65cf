/*
 * Builds and draws the marks of the map page: shapes, lines, labels, paddock badges, point and
 * vertex handles, and the lots' pins with their lock buttons. Free functions turn a MapScene into
 * markers, the paint functions draw a marker from the data packed in it, and MapPageLayers hands
 * the results to the layers of a map view. Marks are placed in a fixed order, since later ones
 * keep clear of earlier ones: pins first, then labels, then badges. The pins' shifts are kept in
 * m_cardOffsets, which the label and badge steps read, so these give right results only after the
 * pins are placed. The same placing can run at once through the refresh methods, or in
 * time-limited steps through beginPlacement and continuePlacement, which show nothing until the
 * last step.
 */
#include "ui/map_page_markers.h"

#include "config/bovira_theme.h"
#include "data/map/map_shapes.h"
#include "data/map/screen_placement.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/material_icons.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace bovira::mappage {

namespace {

using map::GeoPoint;
using mapview::MapMarker;

// The parsed value carries its own alpha into the colour. Outlines keep that alpha, while fills
// have it replaced by withOpacity.
QColor shapeColor(const QString &text, const QColor &fallback)
{
    const std::optional<quint32> argb = map::parseHexColor(text);
    return argb ? QColor::fromRgba(*argb) : fallback;
}

// Replaces the colour's alpha rather than scaling it, so a colour that was already half
// transparent comes out at exactly `opacity`.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(opacity);
    return colour;
}

// A missing key and a value that is not a string both give an empty text. A number is not
// converted, so callers compare or parse the result without a type check of their own.
QString featureText(const Json &feature, const char *key)
{
    const auto it = feature.find(key);
    if (it == feature.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// A feature's geometry as GeoJSON text: a map is written out, a text is
// taken as it is, anything else gives nothing.
std::optional<QString> featureGeometryText(const Json &feature)
{
    const auto it = feature.find("geometry");
    if (it == feature.end())
        return std::nullopt;
    if (it->is_object())
        return QString::fromStdString(it->dump());
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return std::nullopt;
}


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
    // Measured with the font set on the painter at this moment, so callers set the font before
    // they call.
    const QFontMetricsF metrics(painter.font());
    painter.drawText(rect, int(align | Qt::TextSingleLine), metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

// A soft shadow under a rounded box: a few widening outlines of fading
// colour.
void drawShadow(QPainter &painter, const QRectF &box, double radius, const QColor &colour, int layers)
{
    painter.setPen(Qt::NoPen);
    // Drawn from the widest to the narrowest: with two layers, the box grown by 2 gets a third of
    // the colour's alpha, then the one grown by 1 gets half. The fills overlap, which makes the
    // shadow darkest next to the box.
    for (int i = layers; i >= 1; --i) {
        QColor shade = colour;
        shade.setAlphaF(colour.alphaF() / (i + 1));
        painter.setBrush(shade);
        const double grow = i * 1.0;
        // The extra 1.5 moves the shadow down, so more of it shows below the box than above. The
        // radius grows with the box to keep the corners parallel.
        painter.drawRoundedRect(box.adjusted(-grow, -grow + 1.5, grow, grow + 1.5), radius + grow, radius + grow);
    }
}

// Joins the seven fields that paintLotPin reads into one text. A field that is newly painted there
// has to be added here too, or two pins that differ only in that field would have the same look.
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

using map::boxAround;

// Whether a move stays within `reach` across and up and down.
bool withinReach(const QPointF &move, const QSizeF &reach)
{
    // The limits themselves still count as within reach, and the two axes are tested apart, so the
    // reach is a rectangle and not a circle.
    return std::abs(move.x()) <= reach.width() && std::abs(move.y()) <= reach.height();
}

} // namespace

// The frame is drawn a pixel inside the box so that its 1.5 pixel outline is not cut at the edge.
// With no subtitle the title takes the whole height; otherwise the two share it.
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
    // The title gets 55 % of the height and the subtitle what is left: of 20 pixels, 11 and 9. The
    // title sits at the bottom of its part and the subtitle at the top of its own, so the two
    // lines meet at the division whatever the height.
    const QRectF top(text.left(), text.top(), text.width(), text.height() * 0.55);
    const QRectF bottom(text.left(), top.bottom(), text.width(), text.height() - top.height());
    drawElided(painter, top, label.title, Qt::AlignHCenter | Qt::AlignBottom);
    painter.setPen(QColor(255, 255, 255, 190));
    painter.setFont(pixelFont(label.compact ? 10 : 10.5));
    drawElided(painter, bottom, label.subtitle, Qt::AlignHCenter | Qt::AlignTop);
}

// Draws two groups of icon and count in one row, males then females, centred as a whole. It takes
// its widths from badgeLayout, which also gave the marker its size, so the row fits the box it is
// painted in.
void paintPaddockBadge(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const PaddockBadgeData badge = marker.data.value<PaddockBadgeData>();
    const QRectF frame = box.adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BoviraTheme::kMapHint);
    // A radius of half the height makes the two ends full half circles.
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    const BadgeLayout layout = badgeLayout(badge);
    painter.setFont(pixelFont(kBadgeFontPixels, QFont::Bold));
    double x = frame.center().x() - layout.width / 2;
    // Draws one icon with its count at `x`, then moves `x` on to where the next group begins. The
    // calls must therefore come in the order in which the groups stand from left to right.
    const auto part = [&](const QString &count, double textWidth, const QColor &colour) {
        const QRectF icon(x, frame.center().y() - kBadgeIcon / 2, kBadgeIcon, kBadgeIcon);
        MaterialIcons::paint(painter, icon.toAlignedRect(), QStringLiteral("pets"), colour);
        painter.setPen(colour);
        // The one pixel added to the measured width keeps the text from being cut with an ellipsis
        // when its width and the room for it are equal but for rounding.
        drawElided(painter, QRectF(icon.right() + kBadgeIconGap, frame.top(), textWidth + 1, frame.height()), count,
                   Qt::AlignLeft | Qt::AlignVCenter);
        x = icon.right() + kBadgeIconGap + textWidth + kBadgeBetween;
    };
    part(map::formatLotCount(badge.males), layout.malesWidth, BoviraTheme::kMapPaleBlue);
    part(map::formatLotCount(badge.females), layout.femalesWidth, BoviraTheme::kMapBadgeFemale);
}

// Measures the badge with the font it is painted in. Both the painting and the placing use this
// result, so a change to the spacing here has to match the steps by which paintPaddockBadge moves
// along the row.
BadgeLayout badgeLayout(const PaddockBadgeData &badge)
{
    const QFontMetricsF metrics(pixelFont(kBadgeFontPixels, QFont::Bold));
    BadgeLayout layout;
    layout.malesWidth = metrics.horizontalAdvance(map::formatLotCount(badge.males));
    layout.femalesWidth = metrics.horizontalAdvance(map::formatLotCount(badge.females));
    // Two icons with their gaps, one space between the groups, and the two counts. With icons of
    // 12, gaps of 2, a space of 6 and counts of 8 and 15 pixels, the row is 28 + 6 + 23 = 57 wide.
    layout.width = 2 * (kBadgeIcon + kBadgeIconGap) + kBadgeBetween + layout.malesWidth + layout.femalesWidth;
    // The frame is a pixel inside the box, the row a padding inside that.
    layout.size = QSizeF(std::max(kBadgeSize.width(), std::ceil(layout.width + 2 * kBadgePadding + 2)),
                         kBadgeSize.height());
    return layout;
}

// Draws the lot's card, centred in the marker's box at its own fixed size. A compact card holds
// the counts alone; a full one has the stocking and the days below them.
void paintLotPin(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box)
{
    const LotPinData pin = marker.data.value<LotPinData>();
    const QSizeF cardSize = pin.compact ? kCompactCardSize : kFullCardSize;
    QRectF card(QPointF(0, 0), cardSize);
    card.moveCenter(box.center());
    const QColor outline = pin.locked ? BoviraTheme::kMapLocked : BoviraTheme::kMapSlate;
    QColor shadow = pin.locked ? QColor(180, 83, 9, 90) : QColor(15, 23, 42, 70);
    // The card being dragged looks lifted: its shadow has twice the alpha (90 becomes 180, 70
    // becomes 140) and four layers instead of two.
    if (pin.ghost)
        shadow.setAlpha(std::min(255, shadow.alpha() * 2));
    drawShadow(painter, card, 9, shadow, pin.ghost ? 4 : 2);
    painter.setPen(QPen(outline, pin.locked ? 2 : 1.5));
    painter.setBrush(BoviraTheme::kMapCardBackground);
    // Drawn in by 0.75, half of the ordinary 1.5 pixel pen, so that the outline ends at the card's
    // edge. The 2 pixel pen of a locked lot goes a quarter of a pixel beyond it.
    painter.drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);

    // The counts: males in blue, " · ", females in pink, centred together.
    const QFont counts = pixelFont(pin.compact ? 14 : 15, QFont::Bold);
    const QString males = map::formatLotCount(pin.males);
    const QString dot = QStringLiteral(" · ");
    const QString females = map::formatLotCount(pin.females);
    const QFontMetricsF metrics(counts);
    // The three parts have different colours and are drawn one by one, so their widths are added
    // up first to find where the centred row has to start.
    const double width = metrics.horizontalAdvance(males) + metrics.horizontalAdvance(dot)
                         + metrics.horizontalAdvance(females);
    const double lineHeight = metrics.height();
    const QRectF inner = card.adjusted(5, 4, -5, -4);
    // In a compact card the counts stand in the middle of the height. A full card moves them up to
    // 3 pixels below the inner top, which leaves room for two more lines.
    double top = inner.center().y() - lineHeight / 2;
    if (!pin.compact)
        top = inner.top() + 3;
    painter.setFont(counts);
    double x = inner.center().x() - width / 2;
    // Draws one part and moves `x` on by its measured width. The extra pixel belongs to the text's
    // rectangle only and is not added to `x`, so the parts follow on without a gap.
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
    // The height left under the counts is split evenly: with 32 pixels left, the stocking and the
    // days get 16 each.
    const double rest = (inner.bottom() - lineTop) / 2;
    painter.setFont(pixelFont(11, QFont::DemiBold));
    painter.setPen(BoviraTheme::kMapCardText);
    drawElided(painter, QRectF(inner.left(), lineTop, inner.width(), rest), pin.stocking, Qt::AlignCenter);
    painter.setFont(pixelFont(11));
    painter.setPen(BoviraTheme::kMapCardMuted);
    // This line ends 8 pixels earlier on the right than the one above, because the lock button
    // covers the card's lower right corner. Its text is centred in the narrower room and so stands
    // 4 pixels further left.
    drawElided(painter, QRectF(inner.left(), lineTop + rest, inner.width() - 8, rest), pin.days, Qt::AlignCenter);
}

// The button has two states, told apart by the outline, the disc and the icon together. It is a
// marker of its own, drawn over the pin's corner by a separate layer.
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
    // One layer draws two kinds of mark. refreshPoints packs a MapHandleData into vertex and
    // midpoint handles and leaves a point feature's data unset, so the type of the data tells them
    // apart.
    if (marker.data.canConvert<MapHandleData>()) {
        const MapHandleData handle = marker.data.value<MapHandleData>();
        const QColor green = BoviraTheme::kPrimary;
        const QRectF disc = box.adjusted(1, 1, -1, -1);
        // A midpoint is a fainter, thinner ring and takes no notice of `held`. A vertex swaps its
        // green and white while it is held, so it stands out under the pointer.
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
    // The icon keeps its 28 pixels around the centre of the box, whatever the marker's size is.
    const QRectF icon(box.center().x() - 14, box.center().y() - 14, 28, 28);
    MaterialIcons::paint(painter, icon.toAlignedRect(), QStringLiteral("place"), BoviraTheme::kMapFeature);
}

// Any level but full gets the compact size, the hidden one included. Callers that must show
// nothing at the hidden level check for it before they ask.
QSizeF pinMarkerSize(map::LotLod lod)
{
    return lod == map::LotLod::full ? kFullPinSize : kCompactPinSize;
}

QSizeF pinCardSize(map::LotLod lod)
{
    return lod == map::LotLod::full ? kFullCardSize : kCompactCardSize;
}

namespace {

// Where a lock button's centre stands from its card's: 3 pixels inside the
// card's lower right corner.
QPointF lockButtonOffset(map::LotLod lod)
{
    // Measured from the centre to the corner, then 3 pixels back on both axes: a card of 60 by 40
    // gives (27, 17).
    const QSizeF card = pinCardSize(lod);
    return {card.width() / 2 - 3, card.height() / 2 - 3};
}

} // namespace

// An anchor is the part of a marker that stands on its position, in fractions of its size. With a
// button of 20 pixels and an offset of 27 across, this gives 0.5 - 1.35 = -0.85: the button begins
// 17 pixels right of the card's centre and has its middle at 27. Values outside 0 to 1 are
// therefore normal here.
QPointF lockButtonAnchor(map::LotLod lod)
{
    const QPointF offset = lockButtonOffset(lod);
    return {0.5 - offset.x() / kLockButtonSize, 0.5 - offset.y() / kLockButtonSize};
}

// The box around the card and its lock button together. It is not centred on `cardCentre`, as the
// button sticks out at the lower right: a card of 60 by 40 with a button of 20 reaches from (-30,
// -20) to (37, 27), with its middle at (3.5, 3.5).
QRectF pinDrawnBox(const QPointF &cardCentre, map::LotLod lod)
{
    return boxAround(cardCentre, pinCardSize(lod))
        .united(boxAround(cardCentre + lockButtonOffset(lod), QSizeF(kLockButtonSize, kLockButtonSize)));
}

namespace {

// The lots' cards spread apart on the camera's screen, as lotCardOffsets
// gives them, one card at a time.
class CardSpread
{
public:
    CardSpread(const QList<map::HerdLot> &lots, const mapview::MapCamera &camera, map::LotLod lod,
               const QStringList &firstKeys);

    // True from the start when the constructor found nothing to spread, since m_order is empty
    // then.
    bool isDone() const { return m_next >= m_order.size(); }
    void placeNext();
    const QHash<QString, QPointF> &offsets() const { return m_offsets; }

private:
    // An own copy of the list, so that the placing can go on over several calls.
    QList<map::HerdLot> m_lots;
    // The lots in placing order, and their cards' centres there.
    QList<qsizetype> m_order;
    QList<QPointF> m_centres;
    // Gets one box centre at a time and answers with that box's move, so what it knows of the
    // earlier cards it holds itself. This makes the placing order part of the result.
    map::BoxSpreader m_spreader;
    qsizetype m_next = 0;
    // Holds only the cards that were moved. Readers use value(), which gives (0, 0) for a lot that
    // is missing here.
    QHash<QString, QPointF> m_offsets;
};

CardSpread::CardSpread(const QList<map::HerdLot> &lots, const mapview::MapCamera &camera, map::LotLod lod,
                       const QStringList &firstKeys)
    : m_lots(lots)
    , m_spreader(pinDrawnBox(QPointF(), lod).size(), kCardGap)
{
    // Without a viewport there are no screen positions, and a single card has nothing to meet.
    // Both leave m_order empty, so the placing is done at once with no offsets.
    if (!camera.hasViewport() || lots.size() < 2)
        return;
    // The boxes spread are the cards as drawn, lock buttons included: the
    // same move for the box as for its card.
    const QRectF drawn = pinDrawnBox(QPointF(), lod);
    // The lots in placing order: those of `firstKeys` in theirs, then the
    // others.
    m_order.reserve(lots.size());
    QList<bool> ordered(lots.size(), false);
    // Sorts the wanted lots by their rank in `firstKeys`. With the keys B, X, A and the lots A, B,
    // C, `first` becomes 1, -1, 0, as no lot has the key X; the placing order is then B, A, C.
    if (!firstKeys.isEmpty()) {
        QList<qsizetype> first(firstKeys.size(), -1);
        for (qsizetype i = 0; i < lots.size(); ++i) {
            if (const qsizetype rank = firstKeys.indexOf(lots.at(i).key()); rank >= 0)
                first[rank] = i;
        }
        for (const qsizetype i : std::as_const(first)) {
            if (i >= 0 && !ordered.at(i)) {
                m_order.append(i);
                ordered[i] = true;
            }
        }
    }
    // The rest follow in the order of the lots, and `ordered` keeps those already taken from being
    // placed twice.
    for (qsizetype i = 0; i < lots.size(); ++i) {
        if (!ordered.at(i))
            m_order.append(i);
    }
    m_centres.reserve(lots.size());
    // The centre of the drawn box is not the lot's position, since the lock button pulls it to the
    // lower right. Adding drawn.center() gives the spreader the true middle of each box.
    for (const qsizetype i : std::as_const(m_order))
        m_centres.append(camera.geoToScreen(lots.at(i).position) + drawn.center());
}

// Places the next card and stores its move under the lot's key. Calling it when all cards are
// placed does nothing.
void CardSpread::placeNext()
{
    if (isDone())
        return;
    const QPointF move = m_spreader.place(m_centres.at(m_next));
    // A card that stays put is not stored, which keeps the table to the lots that need a shift.
    if (!move.isNull())
        m_offsets.insert(m_lots.at(m_order.at(m_next)).key(), move);
    ++m_next;
}

} // namespace

// Runs the spreading to its end in one go. continuePlacement steps the same class one card at a
// time, so both ways lead to the same offsets for the same lots, camera and order.
QHash<QString, QPointF> lotCardOffsets(const QList<map::HerdLot> &lots, const mapview::MapCamera &camera,
                                       map::LotLod lod, const QStringList &firstKeys)
{
    CardSpread spread(lots, camera, lod, firstKeys);
    while (!spread.isDone())
        spread.placeNext();
    return spread.offsets();
}

// The anchor that puts a marker of `size` `offset` pixels from where its
// `anchor` would put it.
QPointF shiftedAnchor(QPointF anchor, const QSizeF &size, const QPointF &offset)
{
    // Moving a marker to the right means taking a point further left in it as its anchor. For a
    // marker 100 wide with anchor 0.5, an offset of 20 gives 0.3, so its left edge stands 30
    // instead of 50 pixels left of the position. The size must not be zero on either axis.
    return {anchor.x() - offset.x() / size.width(), anchor.y() - offset.y() / size.height()};
}

// Makes the marker for one lot's card. The position stays that of the lot and the shift goes into
// the anchor, so the offset keeps its length in pixels when the map is zoomed.
mapview::MapMarker lotPinMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive, bool ghost,
                                const QPointF &offset)
{
    LotPinData pin;
    pin.males = lot.males;
    pin.females = lot.females;
    pin.locked = lot.locked;
    pin.compact = lod != map::LotLod::full;
    pin.ghost = ghost;
    // A compact card does not draw these two texts. Left empty, they do not make its look differ
    // either.
    if (!pin.compact) {
        pin.stocking = lot.stockingLabel();
        pin.days = lot.daysLabel();
    }
    mapview::MapMarker marker;
    marker.id = lot.key();
    marker.position = lot.position;
    marker.size = pinMarkerSize(lod);
    marker.anchor = shiftedAnchor(marker.anchor, marker.size, offset);
    // Taken once all the fields of `pin` are set, as the look is made from them.
    marker.look = pinLook(pin);
    marker.hitTestable = interactive;
    marker.draggable = interactive;
    marker.opacity = ghost ? 0.9 : 1.0;
    marker.data = QVariant::fromValue(pin);
    return marker;
}

// The button has the same id and position as its pin, in another layer. It gets the pin's own
// offset on top of its place at the card's corner, so the two move as one.
mapview::MapMarker lotLockMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive, const QPointF &offset)
{
    mapview::MapMarker marker;
    marker.id = lot.key();
    marker.position = lot.position;
    marker.size = QSizeF(kLockButtonSize, kLockButtonSize);
    marker.anchor = shiftedAnchor(lockButtonAnchor(lod), marker.size, offset);
    marker.look = lot.locked ? QStringLiteral("locked") : QStringLiteral("open");
    marker.hitTestable = interactive;
    marker.data = QVariant::fromValue(LotLockData{lot.locked});
    return marker;
}

// A ring of fewer than three points encloses nothing to test against, so any point is accepted for
// it.
bool labelPointAllowed(const map::GeoPoint &point, const map::Ring &ring)
{
    return ring.size() < 3 || map::pointInPolygon(point, ring);
}

// Pushes overlapping labels apart on the screen, up and down only, and gives their points in the
// order of `entries`. It looks at pairs of labels and not at pins or other obstacles; placeLabels
// deals with those afterwards.
QList<map::GeoPoint> spreadLabelPoints(const QList<LabelPlacement> &entries, const mapview::MapCamera &camera)
{
    QList<map::GeoPoint> points;
    points.reserve(entries.size());
    for (const LabelPlacement &entry : entries)
        points.append(entry.point);
    if (entries.size() < 2 || !camera.hasViewport())
        return points;

    // Works in screen pixels, where the overlap limits are measured. The x values stay as they are
    // set here; only y changes below.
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
        // A label may not leave its own shape. A refused move changes nothing, so the caller can
        // try a shorter one.
        if (!labelPointAllowed(point, entries.at(i).ring))
            return false;
        y[i] = newY;
        return true;
    };

    // Moving one pair apart can push a label into a third one, so the pairs are gone through
    // again, until a pass moves nothing or the passes are used up. Overlaps can remain after the
    // last pass.
    for (int pass = 0; pass < kSpreadPasses; ++pass) {
        bool moved = false;
        for (qsizetype j = 0; j < n; ++j) {
            for (qsizetype k = j + 1; k < n; ++k) {
                // Two labels collide only when they are too close on both axes; being far enough
                // apart on either one will do.
                if (!(std::abs(x[j] - x[k]) < kLabelOverlapX && std::abs(y[j] - y[k]) < kLabelOverlapY))
                    continue;
                const double d = std::abs(y[j] - y[k]);
                // Half of the missing distance plus 2 pixels for each label. With a limit of 30
                // and labels 10 apart, the gap is 12, and moving both by it leaves them 34 apart.
                const double gap = (kLabelOverlapY - d) / 2 + 2;
                qsizetype up = j;
                qsizetype down = k;
                // A module's label goes up and a paddock's goes down, even when they start the
                // other way round. With a limit of 30 and the module 10 pixels below, the first
                // step lets them cross and leaves them 14 apart; a later pass, with a gap of 10,
                // brings them to 34.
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
                // Near the edge of a shape the full step may lead outside, so shorter ones are
                // tried. It is enough that one of the two labels moves; the other may be held by
                // its shape.
                for (double factor : {1.0, 0.7, 0.45, 0.25}) {
                    const bool upMoved = tryMove(up, upStart - factor * gap);
                    const bool downMoved = tryMove(down, downStart + factor * gap);
                    if (upMoved || downMoved) {
                        done = true;
                        break;
                    }
                }
                // When neither can take even a quarter step in its own direction, one label tries
                // to cover the whole distance alone, the lower one first.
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

// The result has one item for each entry, in the same order; an empty one means that label is not
// shown. Without a viewport the points come back as they were given.
QList<std::optional<map::GeoPoint>> placeLabels(const QList<LabelPlacement> &entries,
                                                const mapview::MapCamera &camera, const QList<QRectF> &obstacles,
                                                const map::ScreenShapes &shapes)
{
    const QList<map::GeoPoint> spread = spreadLabelPoints(entries, camera);
    QList<std::optional<map::GeoPoint>> placed(spread.cbegin(), spread.cend());
    if (!camera.hasViewport())
        return placed;

    // In order, each label where the spreading put it when that spot meets
    // no pin, point or label already placed; else at the nearest free spot
    // beside them, not far (a label is not left under a pin, nor sent far
    // from its shape); in either case only where it is read against its own
    // shape and no other; else it is not shown.
    map::BoxIndex taken(obstacles);
    // Earlier entries have first choice of the free spots. placedLabels lists the modules before
    // the paddocks, so a paddock's label gives way to a module's.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LabelPlacement &entry = entries.at(i);
        const QPointF at = camera.geoToScreen(spread.at(i));
        // An entry without a usable index into `shapes` falls back to testing the candidate point
        // against its own ring, without regard to the label's size or to other shapes.
        const bool onScreenShape = entry.shape && *entry.shape >= 0 && *entry.shape < shapes.size();
        std::function<bool(const QPointF &)> allowed;
        std::optional<QRectF> range;
        if (onScreenShape) {
            const qsizetype own = *entry.shape;
            allowed = [&shapes, own, &entry](const QPointF &candidate) {
                return shapes.allowsMark(own, boxAround(candidate, entry.size));
            };
            range = shapes.centreRange(own, entry.size);
        } else {
            allowed = [&camera, &entry](const QPointF &candidate) {
                return labelPointAllowed(camera.screenToGeo(candidate), entry.ring);
            };
        }
        // The search goes as far as the label's own size plus that of a full card: a label of 100
        // by 30 and a card of 60 by 40 allow 160 across and 70 up or down. The full card's size is
        // used at any level of detail.
        const std::optional<QPointF> spot =
            map::nearestClearSpot(at, entry.size, taken, entry.size + kFullCardSize, allowed, range);
        if (!spot) {
            placed[i].reset();
            continue;
        }
        // A label that stays where it is keeps its point untouched, without a second trip from
        // screen to map and its rounding.
        if (*spot != at)
            placed[i] = camera.screenToGeo(*spot);
        // From here on this label is an obstacle for the ones after it. A label that found no spot
        // was skipped above and blocks nothing.
        taken.add(boxAround(*spot, entry.size));
    }
    return placed;
}

// Tries the spot straight above the obstacles first, then the nearest free one in any direction.
// It gives nothing when neither lies within `reach`, `range` and what `allowed` accepts; an empty
// `allowed` or `range` sets no limit.
std::optional<QPointF> clearOfObstacles(const QPointF &centre, const QSizeF &size, const map::BoxIndex &obstacles,
                                        const QSizeF &reach, const std::function<bool(const QPointF &)> &allowed,
                                        const std::optional<QRectF> &range)
{
    // An empty range (its right left of its left) holds no spot.
    const auto inRange = [&range](const QPointF &at) {
        return !range
               || (at.x() >= range->left() && at.x() <= range->right() && at.y() >= range->top()
                   && at.y() <= range->bottom());
    };
    // clearAbove is told only of the obstacles, so the other three limits are checked here before
    // its answer is taken.
    if (const std::optional<QPointF> above = map::clearAbove(centre, size, obstacles);
        above && withinReach(*above - centre, reach) && inRange(*above) && (!allowed || allowed(*above)))
        return above;
    return map::nearestClearSpot(centre, size, obstacles, reach, allowed, range);
}

// Finds the lot whose card is nearest to a point on the map, within kMergeRadius pixels, and gives
// its index in `lots`. The lot of `excludedKey` is passed over, so that a dragged lot, for one,
// does not find itself.
std::optional<qsizetype> findLotPinAt(const QList<map::HerdLot> &lots, const QHash<QString, QPointF> &offsets,
                                      const mapview::MapCamera &camera, const map::GeoPoint &point,
                                      const QString &excludedKey)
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
        // Distances are measured to where the card is drawn, not to the lot's own position, as the
        // two differ for a card that was spread apart.
        const QPointF pin = camera.geoToScreen(lot.position) + offsets.value(lot.key());
        const double distance = std::hypot(pin.x() - at.x(), pin.y() - at.y());
        if (distance > kMergeRadius)
            continue;
        // At equal distance the later lot wins. Pins are made in the order of the lots, so that is
        // the one further on in the layer's list.
        if (!best || distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// ---------------------------------------------------------------- the page's layers

MapPageLayers::MapPageLayers(mapview::MapView *view)
    : m_view(view)
    , m_polygons(new mapview::PolygonLayer(kPolygonsLayer))
    , m_lines(new mapview::PolylineLayer(kLinesLayer))
    , m_labels(new mapview::MarkerLayer(kLabelsLayer, paintMapLabel))
    , m_badges(new mapview::MarkerLayer(kBadgesLayer, paintPaddockBadge))
    , m_points(new mapview::MarkerLayer(kPointsLayer, paintPointOrHandle))
    , m_pins(new mapview::MarkerLayer(kLotsLayer, paintLotPin))
    , m_locks(new mapview::MarkerLayer(kLocksLayer, paintLotLock))
{
    m_labels->setHoverCursor(QCursor(Qt::PointingHandCursor));
    m_pins->setHoverCursor(QCursor(Qt::OpenHandCursor));
    m_locks->setHoverCursor(QCursor(Qt::PointingHandCursor));
    // The layers are handed to the view in this order: areas and lines first, then labels, badges
    // and points, with the pins and their lock buttons last.
    for (mapview::MapLayer *layer :
         std::initializer_list<mapview::MapLayer *>{m_polygons, m_lines, m_labels, m_badges, m_points, m_pins, m_locks})
        m_view->addLayer(layer);
}

void MapPageLayers::refreshAll(const MapScene &scene)
{
    refreshShapes(scene);
    refreshPoints(scene);
    // Labels and badges keep clear of the pins as they are drawn.
    refreshPins(scene);
    refreshLabels(scene);
    // Comes after the labels, because refreshBadges reads the labels' markers back from their
    // layer as obstacles.
    refreshBadges(scene);
}

// Rebuilds the polygons and lines from the scene, including the sketch being drawn. These are set
// directly and do not depend on the camera, so no placing is involved.
void MapPageLayers::refreshShapes(const MapScene &scene)
{
    const map::MapDrawing &drawing = scene.drawing;
    QList<mapview::MapPolygon> polygons;
    const auto addShape = [&](const QString &id, const map::Ring &stored, bool selected, const QColor &colour,
                              double selectedFill, double fill) {
        QList<GeoPoint> points = stored;
        // While a shape is edited, its edited ring is shown in place of the stored one. With fewer
        // than three points left in it, the stored ring is shown again.
        if (selected && drawing.isEditing() && drawing.editPoints().size() >= 3)
            points = drawing.editPoints();
        if (points.size() < 3)
            return;
        mapview::MapPolygon polygon;
        polygon.id = id;
        polygon.points = points;
        // Each kind has two fill opacities: a module goes from 0.12 to 0.35 when selected, a
        // paddock from 0.25 to 0.45. The selected outline turns white and thicker.
        polygon.fillColor = withOpacity(colour, selected ? selectedFill : fill);
        polygon.strokeColor = selected ? QColor(Qt::white) : colour;
        polygon.strokeWidth = selected ? 3.5 : 2;
        polygons.append(polygon);
    };
    if (scene.showModules) {
        for (const db::ModuleRow &module : std::as_const(scene.shapes.modules))
            addShape(kModulePrefix + module.id, scene.shapes.moduleRings.value(module.id),
                     scene.selection.isModule() && scene.selection.id == module.id,
                     shapeColor(module.color, BoviraTheme::kMapModule), 0.35, 0.12);
    }
    if (scene.showPaddocks) {
        for (const db::PaddockRow &paddock : std::as_const(scene.shapes.paddocks))
            addShape(kPaddockPrefix + paddock.id, scene.shapes.paddockRings.value(paddock.id),
                     scene.selection.isPaddock() && scene.selection.id == paddock.id,
                     shapeColor(paddock.moduleColor, BoviraTheme::kMapPaddock), 0.45, 0.25);
    }
    const bool polygonTool = drawing.tool() == map::MapTool::Module || drawing.tool() == map::MapTool::Paddock;
    // A sketch appears from its second point on, while a stored shape needs three.
    if (drawing.sketch().size() >= 2 && polygonTool) {
        const QColor colour =
            drawing.tool() == map::MapTool::Module ? BoviraTheme::kMapModule : BoviraTheme::kMapPaddock;
        mapview::MapPolygon sketch;
        sketch.id = QStringLiteral("sketch");
        sketch.points = drawing.sketch();
        sketch.fillColor = withOpacity(colour, 0.2);
        sketch.strokeColor = colour;
        sketch.strokeWidth = 2;
        polygons.append(sketch);
    }
    m_polygons->setPolygons(polygons);

    QList<mapview::MapPolyline> lines;
    if (scene.showFeatures) {
        // Only features of the type "line" are drawn here. One without geometry, or with fewer
        // than two points in it, is passed over and does not stop the others.
        for (const Json &feature : std::as_const(scene.features)) {
            if (featureText(feature, "feature_type") != QLatin1String("line"))
                continue;
            const std::optional<QString> geometry = featureGeometryText(feature);
            if (!geometry)
                continue;
            const QList<GeoPoint> points = map::lineFromGeoJson(*geometry);
            if (points.size() < 2)
                continue;
            mapview::MapPolyline line;
            line.id = featureText(feature, "id");
            line.points = points;
            line.color = shapeColor(featureText(feature, "color"), BoviraTheme::kMapFeature);
            line.width = 3;
            lines.append(line);
        }
    }
    if (drawing.tool() == map::MapTool::Line && drawing.sketch().size() >= 2) {
        mapview::MapPolyline sketch;
        sketch.id = QStringLiteral("sketch");
        sketch.points = drawing.sketch();
        sketch.color = BoviraTheme::kMapFeature;
        sketch.width = 3;
        lines.append(sketch);
    }
    m_lines->setPolylines(lines);
}

namespace {

// During drawing or editing the labels stay, and are hidden only while a vertex is held.
bool labelsHidden(const MapScene &scene)
{
    return !scene.showLabels || (scene.drawing.overlayActive() && scene.heldVertex);
}

// Badges count the animals of the lots in a paddock, so they go when either the lots or the
// paddocks are switched off, as well as during drawing and editing.
bool badgesHidden(const MapScene &scene)
{
    return scene.lotLod == map::LotLod::hidden || !scene.showLots || !scene.showPaddocks
           || scene.drawing.overlayActive();
}

bool pinsHidden(const MapScene &scene)
{
    return scene.lotLod == map::LotLod::hidden || !scene.showLots || scene.drawing.overlayActive();
}

// The markers of the lots' pins and of their lock buttons, each card drawn
// `offsets` from its lot's position (by lot key).
void makePinMarkers(const MapScene &scene, const QHash<QString, QPointF> &offsets, QList<MapMarker> &pins,
                    QList<MapMarker> &locks)
{
    // Emptied before the check, so that both lists come back empty when the pins are hidden.
    pins.clear();
    locks.clear();
    if (pinsHidden(scene))
        return;
    // Pins and locks react to the pointer only under the Navigate tool; under the other tools a
    // click must reach the map itself.
    const bool interactive = scene.drawing.tool() == map::MapTool::Navigate;
    const QString &dragged = scene.draggedLot;
    pins.reserve(scene.lots.size());
    locks.reserve(scene.lots.size());
    for (const map::HerdLot &lot : std::as_const(scene.lots)) {
        const bool ghost = !dragged.isEmpty() && lot.key() == dragged;
        const QPointF offset = offsets.value(lot.key());
        pins.append(lotPinMarker(lot, scene.lotLod, interactive, ghost, offset));
        // The card being dragged has no lock button, so `locks` can be one shorter than `pins` and
        // the two must not be matched by index.
        if (!ghost)
            locks.append(lotLockMarker(lot, scene.lotLod, interactive, offset));
    }
    // The dragged lot stays on top of the others.
    if (!dragged.isEmpty()) {
        // Moved to the end of the list after all pins are made, which leaves the order of the
        // others as it was.
        for (qsizetype i = 0; i < pins.size(); ++i) {
            if (pins.at(i).id == dragged) {
                pins.move(i, pins.size() - 1);
                break;
            }
        }
    }
}

// The badges of the paddocks with animals, each where it stands clear of
// the pins, points and labels, in its own paddock (or left out), as
// MapPageLayers::refreshBadges places them: one paddock at a time, each
// badge placed keeping the later ones clear of it.
class BadgePlacing
{
public:
    // `obstacles` and `marks` count only with a camera; `marks` must outlive
    // the placing.
    BadgePlacing(const MapScene &scene, const mapview::MapCamera &camera,
                 const QHash<QString, map::PaddockTally> &tallies, const QList<QRectF> &obstacles,
                 const MarkShapes &marks);

    bool isDone() const { return m_next >= m_paddocks.size(); }
    void placeNext();
    const QList<MapMarker> &markers() const { return m_markers; }

private:
    // The rows, centroids and tallies are held as copies and the camera by value, so the placing
    // can go on after the constructor's arguments are gone. Only `marks` is kept as a reference.
    QList<db::PaddockRow> m_paddocks;
    QHash<QString, GeoPoint> m_centroids;
    QHash<QString, map::PaddockTally> m_tallies;
    mapview::MapCamera m_camera;
    const MarkShapes &m_marks;
    // Starts with the boxes given at the start and grows by each badge that is placed.
    map::BoxIndex m_obstacles;
    qsizetype m_next = 0;
    QList<MapMarker> m_markers;
};

BadgePlacing::BadgePlacing(const MapScene &scene, const mapview::MapCamera &camera,
                           const QHash<QString, map::PaddockTally> &tallies, const QList<QRectF> &obstacles,
                           const MarkShapes &marks)
    : m_paddocks(scene.shapes.paddocks)
    , m_centroids(scene.shapes.paddockCentroids)
    , m_tallies(tallies)
    , m_camera(camera)
    , m_marks(marks)
{
    // Without a viewport no screen boxes can be compared. The index stays empty, and placeNext
    // leaves each badge at its first position.
    if (camera.hasViewport())
        m_obstacles = map::BoxIndex(obstacles);
}

void BadgePlacing::placeNext()
{
    if (isDone())
        return;
    // Counted on before the early returns below, so a paddock that gets no badge still uses up its
    // turn and the loop over isDone comes to an end.
    const db::PaddockRow &paddock = m_paddocks.at(m_next++);
    const map::PaddockTally tally = m_tallies.value(paddock.id);
    if (tally.headCount == 0)
        return;
    const auto centre = m_centroids.constFind(paddock.id);
    if (centre == m_centroids.cend())
        return;
    const PaddockBadgeData badge{tally.males, tally.females};
    MapMarker marker;
    marker.id = paddock.id;
    // The first choice lies a fixed number of degrees north of the centroid. Its distance on the
    // screen thus grows as the map is zoomed in.
    marker.position = GeoPoint{centre->latitude + kBadgeNorthDegrees, centre->longitude};
    marker.size = badgeLayout(badge).size;
    if (m_camera.hasViewport()) {
        const QPointF at = m_camera.geoToScreen(marker.position);
        std::function<bool(const QPointF &)> allowed;
        std::optional<QRectF> range;
        // A paddock whose outline is not in `marks` has no shape to stay in, so its badge is only
        // kept clear of the obstacles.
        if (const auto shape = m_marks.byMarker.constFind(kPaddockPrefix + paddock.id);
            shape != m_marks.byMarker.cend()) {
            allowed = [this, own = *shape, size = marker.size](const QPointF &candidate) {
                return m_marks.shapes.allowsMark(own, boxAround(candidate, size));
            };
            range = m_marks.shapes.centreRange(*shape, marker.size);
        }
        const std::optional<QPointF> clear =
            clearOfObstacles(at, marker.size, m_obstacles, kBadgeReach, allowed, range);
        // No room near its spot in its paddock: the badge is left out
        // rather than drawn over a pin or label, or in another shape.
        if (!clear)
            return;
        // Changed only when the badge had to move, so an unmoved one keeps its exact position.
        if (*clear != at)
            marker.position = m_camera.screenToGeo(*clear);
        m_obstacles.add(boxAround(*clear, marker.size));
    }
    marker.hitTestable = false;
    // The two counts are the only data paintPaddockBadge draws, so together they tell one badge's
    // look from another's.
    marker.look = QStringLiteral("%1|%2").arg(tally.males).arg(tally.females);
    marker.data = QVariant::fromValue(badge);
    m_markers.append(marker);
}

} // namespace

void MapPageLayers::refreshLabels(const MapScene &scene)
{
    // A placement still under way was started from an older scene and would overwrite these labels
    // when it finished.
    if (m_placement)
        cancelPlacement();
    QList<MapMarker> markers;
    if (!labelsHidden(scene)) {
        const mapview::MapCamera camera = m_view->camera();
        // A label stands in its own shape and in no other.
        const MarkShapes marks = markShapes(scene, camera);
        markers = placedLabels(scene, camera, marks, pinAndPointBoxes(scene, camera, m_cardOffsets));
    }
    m_labels->setMarkers(markers);
    // Tells the layer for which zoom the labels were spread, as their distances were worked out in
    // screen pixels.
    m_labels->setPlacementZoom(placementZoom());
}

// Makes the labels of the visible modules and paddocks, then has placeLabels find their spots. It
// returns only those that found one and sets nothing in the layers, so continuePlacement can use
// it as well.
QList<MapMarker> MapPageLayers::placedLabels(const MapScene &scene, const mapview::MapCamera &camera,
                                             const MarkShapes &marks, const QList<QRectF> &obstacles)
{
    QList<MapMarker> markers;
    const map::MapDrawing &drawing = scene.drawing;
    QList<LabelPlacement> placements;
    QList<MapMarker> made;
    // A label can be tapped only when the editors are enabled and the drawing is not busy.
    const bool tappable = scene.editorsEnabled && !drawing.isBusy();
    const auto add = [&](bool module, const QString &id, const map::Ring &stored, const QString &name,
                         std::optional<double> storedArea, int headCount, const QColor &border) {
        // Checks the kind as well as the id, so that a module and a paddock with the same id are
        // not mixed up.
        const bool edited = drawing.isEditing() && scene.selection.id == id
                            && (module ? scene.selection.isModule() : scene.selection.isPaddock());
        const map::Ring labelRing = edited ? drawing.editPoints() : stored;
        // The stored shapes' label points are found once per load.
        const QString key = (module ? kModulePrefix : kPaddockPrefix) + id;
        std::optional<GeoPoint> point;
        if (edited) {
            point = map::labelInteriorPoint(labelRing);
        } else {
            // The entry is found by the shape's kind and id alone, so it holds good only as long
            // as the stored ring stays the same. A shape being edited goes round the cache, as its
            // ring changes with each step.
            auto cached = m_labelPoints.constFind(key);
            if (cached == m_labelPoints.cend())
                cached = m_labelPoints.insert(key, map::labelInteriorPoint(labelRing));
            point = *cached;
        }
        if (!point)
            return;
        // A stored area takes precedence. Only without one is it estimated, and then from the
        // stored ring, so the figure does not follow an edit under way.
        const std::optional<double> area = storedArea ? storedArea : map::estimateAreaHa(stored);
        MapMarker marker;
        marker.id = key;
        marker.size = module ? kModuleLabelSize : kPaddockLabelSize;
        marker.hitTestable = tappable;
        MapLabelData label{name, map::shapeLabelSubtitle(area, headCount), border, !module};
        marker.look = marker.id + QLatin1Char('|') + label.title + QLatin1Char('|') + label.subtitle;
        marker.data = QVariant::fromValue(label);
        // `made` and `placements` are filled together, and a shape without a label point returned
        // before either. The same index therefore means the same label in both when the results
        // are joined below.
        made.append(marker);
        LabelPlacement placement{module, *point, labelRing, marker.size};
        if (const auto shape = marks.byMarker.constFind(key); shape != marks.byMarker.cend())
            placement.shape = *shape;
        placements.append(placement);
    };
    if (scene.showModules && scene.labelZoom.modules) {
        const QHash<QString, int> &heads = headCounts(scene).modules;
        for (const db::ModuleRow &module : scene.shapes.modules)
            add(true, module.id, scene.shapes.moduleRings.value(module.id), module.name, module.areaHa,
                heads.value(module.id), shapeColor(module.color, BoviraTheme::kMapModule));
    }
    // Above kMaxPaddockLabels the paddocks get no labels at all, rather than an arbitrary part of
    // them.
    if (scene.showPaddocks && scene.labelZoom.paddocks && scene.shapes.paddocks.size() <= map::kMaxPaddockLabels) {
        const QHash<QString, map::PaddockTally> &tallies = headCounts(scene).paddocks;
        for (const db::PaddockRow &paddock : std::as_const(scene.shapes.paddocks))
            add(false, paddock.id, scene.shapes.paddockRings.value(paddock.id), paddock.name, paddock.areaHa,
                tallies.value(paddock.id).headCount, BoviraTheme::kMapPaleBlue);
    }
    const QList<std::optional<GeoPoint>> placed = placeLabels(placements, camera, obstacles, marks.shapes);
    // placeLabels left out the labels without a free spot; their markers are dropped here.
    for (qsizetype i = 0; i < made.size(); ++i) {
        if (!placed.at(i))
            continue;
        made[i].position = *placed.at(i);
        markers.append(made.at(i));
    }
    return markers;
}

// Places the badges of all paddocks in one go around what is already on the map. It reads the
// pins' offsets and the labels' markers, so both have to be up to date before.
void MapPageLayers::refreshBadges(const MapScene &scene)
{
    if (m_placement)
        cancelPlacement();
    QList<MapMarker> markers;
    if (!badgesHidden(scene)) {
        // A badge stands clear of the pins, points and labels it would hide
        // under or cover, in its own paddock and in no other shape: its
        // counts are read against the paddock it sits in.
        const mapview::MapCamera camera = m_view->camera();
        QList<QRectF> obstacles;
        MarkShapes marks;
        if (camera.hasViewport()) {
            // The labels are taken from their layer as they were last set, at the spots they were
            // moved to.
            obstacles = pinAndPointBoxes(scene, camera, m_cardOffsets) + labelBoxes(m_labels->markers(), camera);
            marks = markShapes(scene, camera);
        }
        BadgePlacing placing(scene, camera, headCounts(scene).paddocks, obstacles, marks);
        while (!placing.isDone())
            placing.placeNext();
        markers = placing.markers();
    }
    m_badges->setMarkers(markers);
    m_badges->setPlacementZoom(placementZoom());
}

// Counts the animals by module and by paddock, and keeps the result as long as the scene's
// versions stay the same. A scene without versions is counted anew at each call. The reference
// returned points into m_headCounts, whose contents the next recount replaces.
const MapPageLayers::HeadCounts &MapPageLayers::headCounts(const MapScene &scene)
{
    if (scene.versions && m_headCounts.versions == scene.versions)
        return m_headCounts;
    m_headCounts.versions = scene.versions;
    m_headCounts.modules.clear();
    for (const db::ModuleRow &module : scene.shapes.modules)
        m_headCounts.modules.insert(module.id,
                                    map::moduleStockingLocal(scene.cattle, module, scene.shapes.paddocks).headCount);
    m_headCounts.paddocks = map::tallyByPaddock(scene.cattle);
    return m_headCounts;
}

QList<QRectF> MapPageLayers::pinAndPointBoxes(const MapScene &scene, const mapview::MapCamera &camera,
                                              const QHash<QString, QPointF> &offsets)
{
    QList<QRectF> boxes;
    // During drawing and editing the pins and point features are not shown, so they take no room
    // from the labels.
    if (!camera.hasViewport() || scene.drawing.overlayActive())
        return boxes;
    const auto boxAt = [&camera](const GeoPoint &point, const QSizeF &size) {
        return boxAround(camera.geoToScreen(point), size);
    };
    if (scene.lotLod != map::LotLod::hidden && scene.showLots) {
        // Each card as drawn, with its lock button.
        for (const map::HerdLot &lot : std::as_const(scene.lots)) {
            // The dragged lot is no obstacle: its card moves with the pointer, and labels should
            // not give way to the place it left.
            if (lot.key() != scene.draggedLot)
                boxes.append(pinDrawnBox(camera.geoToScreen(lot.position) + offsets.value(lot.key()), scene.lotLod));
        }
    }
    if (scene.showFeatures) {
        for (const map::PointFeatureMark &point : map::pointFeatureMarks(scene.features))
            boxes.append(boxAt(point.position, kPointFeatureSize));
    }
    return boxes;
}

// Collects the visible shapes as outlines in screen pixels and remembers under which index each
// one stands. Labels and badges look up their own shape there by marker id.
MarkShapes markShapes(const MapScene &scene, const mapview::MapCamera &camera)
{
    MarkShapes marks;
    if (!camera.hasViewport())
        return marks;
    const map::MapDrawing &drawing = scene.drawing;
    QList<map::ScreenShapes::Shape> shapes;
    // As refreshShapes draws them: the shape being edited by its edited ring.
    const auto add = [&](bool module, const QString &id, const QString &family, const map::Ring &stored) {
        const bool edited = drawing.isEditing() && scene.selection.id == id
                            && (module ? scene.selection.isModule() : scene.selection.isPaddock());
        const map::Ring &ring = edited && drawing.editPoints().size() >= 3 ? drawing.editPoints() : stored;
        if (ring.size() < 3)
            return;
        QPolygonF outline;
        outline.reserve(ring.size());
        for (const GeoPoint &point : ring)
            outline.append(camera.geoToScreen(point));
        // Must come before the append: the size of the list is then the index the shape is about
        // to get. Shapes with too few points are left out, so this index need not match the row's
        // place among the modules or paddocks.
        marks.byMarker.insert((module ? kModulePrefix : kPaddockPrefix) + id, shapes.size());
        // A module is its own family and a paddock belongs to that of its module, so the two can
        // be recognised as one inside the other.
        shapes.append(map::ScreenShapes::Shape{std::move(outline), family, module ? 0 : 1});
    };
    if (scene.showModules) {
        for (const db::ModuleRow &module : std::as_const(scene.shapes.modules))
            add(true, module.id, module.id, scene.shapes.moduleRings.value(module.id));
    }
    if (scene.showPaddocks) {
        for (const db::PaddockRow &paddock : std::as_const(scene.shapes.paddocks))
            add(false, paddock.id, paddock.moduleId, scene.shapes.paddockRings.value(paddock.id));
    }
    marks.shapes = map::ScreenShapes(std::move(shapes));
    return marks;
}

// Works in screen pixels, so the camera needs a viewport; both callers check that first.
QList<QRectF> MapPageLayers::labelBoxes(const QList<MapMarker> &labels, const mapview::MapCamera &camera)
{
    QList<QRectF> boxes;
    for (const MapMarker &label : labels)
        boxes.append(boxAround(camera.geoToScreen(label.position), label.size));
    return boxes;
}

// Shows either the point features or, during drawing and editing, the handles of the active
// points. It leaves a running placement alone, because that one does not set this layer.
void MapPageLayers::refreshPoints(const MapScene &scene)
{
    QList<MapMarker> markers;
    const bool overlay = scene.drawing.overlayActive();
    if (!overlay) {
        if (scene.showFeatures) {
            for (const map::PointFeatureMark &point : map::pointFeatureMarks(scene.features)) {
                MapMarker marker;
                marker.id = point.id;
                marker.position = point.position;
                marker.size = kPointFeatureSize;
                marker.hitTestable = false;
                marker.look = QStringLiteral("point");
                markers.append(marker);
            }
        }
    } else {
        const map::MapDrawing &drawing = scene.drawing;
        const QList<GeoPoint> vertices = drawing.activePoints();
        const std::optional<int> heldVertex = scene.heldVertex;
        const bool held = heldVertex.has_value();
        for (qsizetype i = 0; i < vertices.size(); ++i) {
            const bool inverted = held && *heldVertex == i;
            MapMarker marker;
            // Numbered by place in the list, so after a point is added or removed the same id can
            // stand for another vertex.
            marker.id = QStringLiteral("vertex:%1").arg(i);
            marker.position = vertices.at(i);
            marker.size = QSizeF(kVertexHandleSize, kVertexHandleSize);
            marker.hitTestable = false;
            marker.look = inverted ? QStringLiteral("held") : QStringLiteral("vertex");
            marker.data = QVariant::fromValue(MapHandleData{false, inverted});
            markers.append(marker);
        }
        // While a vertex is held the midpoints would shift with it, so they are left out until it
        // is let go.
        if (!held) {
            for (const map::EdgeMidpoint &mid : map::edgeMidpoints(vertices, drawing.activeClosed())) {
                MapMarker marker;
                marker.id = QStringLiteral("mid:%1").arg(mid.afterIndex);
                marker.position = mid.mid;
                marker.size = QSizeF(kMidpointHandleSize, kMidpointHandleSize);
                marker.hitTestable = false;
                marker.look = QStringLiteral("mid");
                marker.data = QVariant::fromValue(MapHandleData{true, false});
                markers.append(marker);
            }
        }
    }
    m_points->setMarkers(markers);
}

void MapPageLayers::refreshPins(const MapScene &scene)
{
    if (m_placement)
        cancelPlacement();
    QList<MapMarker> pins;
    QList<MapMarker> locks;
    // Emptied even when the pins are hidden, so that labels and badges do not give way to shifts
    // of cards that are no longer drawn.
    m_cardOffsets.clear();
    // Cards that would meet on the screen stand apart (the dragged lot's
    // too, where it was, so that the others hold still).
    if (!pinsHidden(scene))
        m_cardOffsets = lotCardOffsets(scene.lots, m_view->camera(), scene.lotLod, scene.placedFirst);
    makePinMarkers(scene, m_cardOffsets, pins, locks);
    m_pins->setMarkers(pins);
    m_pins->setPlacementZoom(placementZoom());
    m_locks->setMarkers(locks);
    m_locks->setPlacementZoom(placementZoom());
}

// Empty without a viewport, when nothing was placed on the screen and no zoom applies.
std::optional<double> MapPageLayers::placementZoom() const
{
    const mapview::MapCamera camera = m_view->camera();
    return camera.hasViewport() ? std::optional<double>(camera.zoom()) : std::nullopt;
}

// ---------------------------------------------------------------- placing in steps

// A placement of the pins, labels and badges for one camera, made in steps
// in the order refreshPins, refreshLabels and refreshBadges take: the cards
// one at a time, the labels at once, the badges one at a time.
struct MapPageLayers::Placement
{
    // The scene is put together from this object's own rows and not from those of `from`. Members
    // are set up in the order they are declared, so the five rows must stay declared before
    // `scene`.
    Placement(const MapScene &from, const mapview::MapCamera &at)
        : shapes(from.shapes)
        , features(from.features)
        , cattle(from.cattle)
        , lots(from.lots)
        , drawing(from.drawing)
        , scene{shapes,
                features,
                cattle,
                lots,
                drawing,
                from.heldVertex,
                from.selection,
                from.showModules,
                from.showPaddocks,
                from.showLots,
                from.showFeatures,
                from.showLabels,
                from.lotLod,
                from.labelZoom,
                from.editorsEnabled,
                from.draggedLot,
                from.versions,
                from.placedFirst}
        , camera(at)
    {
    }

    // The scene's rows, held here (the lists share their data, nothing is
    // copied), so that the page may replace its own meanwhile.
    const map::MapShapeIndex shapes;
    const QList<Json> features;
    const QList<db::CattleRow> cattle;
    const QList<map::HerdLot> lots;
    const map::MapDrawing drawing;
    const MapScene scene;
    const mapview::MapCamera camera;

    // Empty when the pins are hidden; the placing then goes straight on to the next step with no
    // offsets.
    std::optional<CardSpread> cards;
    bool pinsMade = false;
    QHash<QString, QPointF> offsets;
    QList<MapMarker> pins;
    QList<MapMarker> locks;
    bool labelsPlaced = false;
    // The shapes on the camera's screen, for the labels and the badges.
    MarkShapes marks;
    QList<MapMarker> labels;
    // Refers to `marks`, so `marks` has to be declared before it and must not be replaced once the
    // badges have begun.
    std::optional<BadgePlacing> badges;
    // The pictures of the placed marks are painted in steps before they are
    // shown: the next one in pins, locks, labels and badges, in that order.
    QList<MapMarker> badgeMarkers;
    bool badgesListed = false;
    // Counts through the four lists as if they were one, so one number is enough to go on from in
    // the next step.
    qsizetype prepared = 0;
};

// Defined here, where Placement is a complete type, as the unique_ptr that holds it needs that to
// delete it.
MapPageLayers::~MapPageLayers() = default;

// Starts a placement for the scene and the view's camera as they are now, and drops one that was
// still under way. The marks on the map do not change until continuePlacement has finished.
void MapPageLayers::beginPlacement(const MapScene &scene)
{
    m_placement = std::make_unique<Placement>(scene, m_view->camera());
    Placement &placing = *m_placement;
    if (!pinsHidden(placing.scene))
        placing.cards.emplace(placing.lots, placing.camera, placing.scene.lotLod, placing.scene.placedFirst);
}

// Gets the next missing picture painted and returns true, or returns false when none is left to
// paint. It is called once all four lists are final, as the count runs across them.
bool MapPageLayers::prepareNextPicture(Placement &placing)
{
    const double ratio = m_view->devicePixelRatioF();
    const std::pair<mapview::MarkerLayer *, const QList<MapMarker> *> lists[] = {
        {m_pins, &placing.pins}, {m_locks, &placing.locks}, {m_labels, &placing.labels}, {m_badges, &placing.badgeMarkers}};
    qsizetype index = placing.prepared;
    for (const auto &[layer, markers] : lists) {
        // Skips the lists that are already done. With 3 pins, 2 locks and `prepared` at 4, the
        // index 4 is past the pins, becomes 1, and points at the second lock.
        if (index >= markers->size()) {
            index -= markers->size();
            continue;
        }
        // Markers whose picture is there already cost nothing: on to the
        // next that needs painting.
        while (index < markers->size()) {
            ++placing.prepared;
            if (layer->preparePicture(markers->at(index++), placing.camera, ratio))
                return true;
        }
        // This list is finished, so the next one is taken from its beginning.
        index = 0;
    }
    return false;
}

// Works on the placement until about `budgetMs` have passed, and returns true when it is finished
// or there was none. The caller repeats the call while it gets false. A budget of zero still makes
// one step, so the work always gets on.
bool MapPageLayers::continuePlacement(double budgetMs)
{
    if (!m_placement)
        return true;
    Placement &placing = *m_placement;
    const MapScene &scene = placing.scene;
    const mapview::MapCamera &camera = placing.camera;
    QElapsedTimer spent;
    spent.start();
    const qint64 budgetNs = qint64(budgetMs * 1e6);
    // One step at least each time, then more while time is left.
    do {
        // In a do-while loop `continue` goes to the condition at the end, so the time is checked
        // after each of these steps. Each step tests what is still undone, which lets the next
        // call pick up where this one stopped.
        if (placing.cards && !placing.cards->isDone()) {
            placing.cards->placeNext();
            continue;
        }
        if (!placing.pinsMade) {
            if (placing.cards)
                placing.offsets = placing.cards->offsets();
            makePinMarkers(scene, placing.offsets, placing.pins, placing.locks);
            placing.pinsMade = true;
            continue;
        }
        if (!placing.labelsPlaced) {
            const bool labelsShown = !labelsHidden(scene);
            const bool badgesShown = !badgesHidden(scene);
            // A label or badge stands in its own shape and in no other.
            if (labelsShown || (badgesShown && camera.hasViewport()))
                placing.marks = markShapes(scene, camera);
            // Uses the offsets of this placement and not m_cardOffsets, which still belong to the
            // pins now on the map.
            const QList<QRectF> pinsAndPoints = pinAndPointBoxes(scene, camera, placing.offsets);
            // All labels are placed in this one step, as they are spread against each other. With
            // many of them it can take longer than the budget.
            if (labelsShown)
                placing.labels = placedLabels(scene, camera, placing.marks, pinsAndPoints);
            if (badgesShown) {
                QList<QRectF> obstacles;
                if (camera.hasViewport())
                    obstacles = pinsAndPoints + labelBoxes(placing.labels, camera);
                // placing.marks was filled above and is not changed after this, as the badge
                // placing keeps a reference to it.
                placing.badges.emplace(scene, camera, headCounts(scene).paddocks, obstacles, placing.marks);
            }
            placing.labelsPlaced = true;
            continue;
        }
        if (placing.badges && !placing.badges->isDone()) {
            placing.badges->placeNext();
            continue;
        }
        // The markers are copied once the last badge stands, so that the pictures are prepared
        // from a list that no longer grows.
        if (!placing.badgesListed) {
            if (placing.badges)
                placing.badgeMarkers = placing.badges->markers();
            placing.badgesListed = true;
            continue;
        }
        // Their pictures, a few in each step, so that the frame that shows
        // a new look (the full pins) does not paint them all.
        if (prepareNextPicture(placing))
            continue;
        // All placed: shown at once.
        const std::optional<double> zoom =
            camera.hasViewport() ? std::optional<double>(camera.zoom()) : std::nullopt;
        // The offsets change together with the pins they belong to, so a later refresh of labels
        // or badges alone finds the cards where they are drawn. The zoom set below is that of the
        // placement's camera, as the view may have moved on since.
        m_cardOffsets = placing.offsets;
        m_pins->setMarkers(placing.pins);
        m_pins->setPlacementZoom(zoom);
        m_locks->setMarkers(placing.locks);
        m_locks->setPlacementZoom(zoom);
        m_labels->setMarkers(placing.labels);
        m_labels->setPlacementZoom(zoom);
        m_badges->setMarkers(placing.badgeMarkers);
        m_badges->setPlacementZoom(zoom);
        // Ends the life of `placing`, `scene` and `camera`, which all refer into the placement.
        // Nothing may use them after this line, hence the return straight away.
        m_placement.reset();
        return true;
    } while (spent.nsecsElapsed() < budgetNs);
    return false;
}

// Drops the unfinished work. The layers get their marks only in the last step, so what is on the
// map stays as it was.
void MapPageLayers::cancelPlacement()
{
    m_placement.reset();
}

} // namespace bovira::mappage
