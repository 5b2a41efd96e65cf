#pragma once

#include "ui/map_edit_tools.h"

#include <QObject>

namespace bovira {

class FarmMapPage;
class ServiceContainer;

// The farm map page's drawing and editing. The page keeps the tool, the
// sketch and the outline under edit and shows them (bars, handles, hint,
// the view's overlay switch); these tools take the pointer through that
// switch, finish drawings, create points, save outlines, run the module and
// paddock dialogs and delete, and hand every change back to the page. Made
// by the page, whose drawing entries and editors it switches on.
class MapPageEditing : public QObject, public MapEditHost
{
    Q_OBJECT
public:
    MapPageEditing(FarmMapPage &page, ServiceContainer &services);
    ~MapPageEditing() override;

    MapEditTools *tools() const { return m_tools; }

    QList<db::ModuleRow> mapModules() const override;
    QList<db::PaddockRow> mapPaddocks() const override;
    QList<Json> mapFeatures() const override;
    void appendMapFeature(const Json &feature) override;
    MapSelection mapSelection() const override;
    void setMapSelection(const MapSelection &selection) override;
    std::optional<QString> parentModuleId() const override;
    void setParentModuleId(const std::optional<QString> &moduleId) override;
    bool magnetOn() const override;
    map::SnapLayers shownLayers() const override;
    QCoro::Task<std::optional<QString>> farmIdForWrite(std::optional<QString> preferred) override;
    bool canWriteGeometry(const QString &farmId) const override;
    void selectAt(const GeoPoint &point) override;
    void showMapMessage(const QString &text) override;
    void reloadMap() override;
    bool holdsDrawing() const override { return true; }
    map::MapDrawing heldDrawing() const override;
    void adoptDrawing(const map::MapDrawing &drawing, std::optional<int> heldVertex) override;

private:
    FarmMapPage &m_page;
    MapEditTools *m_tools = nullptr;
};

} // namespace bovira
