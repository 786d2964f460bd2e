// The hot key of a build without xcb: never registered, never triggered.
#include "platform/HotKey.h"

struct CGlobalHotKey::Impl {};

CGlobalHotKey::CGlobalHotKey(QObject *parent) : QObject(parent) {}

CGlobalHotKey::~CGlobalHotKey() = default;

bool CGlobalHotKey::Register(int, Qt::KeyboardModifiers, QString *error)
{
    if (error)
        *error = QStringLiteral("no X11 display: this build has no global keys");
    return false;
}

void CGlobalHotKey::Unregister() {}

bool CGlobalHotKey::IsRegistered() const
{
    return false;
}


bool CGlobalHotKey::WorksWhileHidden() const
{
    return false;
}

bool CGlobalHotKey::OnXWayland()
{
    return false;
}
