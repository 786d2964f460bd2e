#pragma once
// What a tray host reads of an item's menu over D-Bus (com.canonical.dbusmenu).
#include <QDBusArgument>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

// The labels of a dbusmenu layout, (ia{sv}av), depth first.
inline QStringList MenuLabels(const QDBusArgument &layout)
{
    QStringList labels;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.contains("label"))
        labels << properties.value("label").toString();
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        labels << MenuLabels(child.variant().value<QDBusArgument>());
    }
    layout.endArray();
    layout.endStructure();
    return labels;
}
