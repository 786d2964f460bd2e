/*
 * Tracks the process's state object through one pointer, which the first constructor sets and that
 * object's destructor clears.
 */
#include "core/AppState.h"

#include "core/Environment.h"

namespace {
CAppState *g_instance = nullptr;
}

CAppState::CAppState()
{
    if (!g_instance)
        g_instance = this;
}

CAppState::~CAppState()
{
    if (g_instance == this)
        g_instance = nullptr;
}

QString CAppState::ModulePath() const { return m_modulePath.isEmpty() ? GetModulePath() : m_modulePath; }

CAppState &AppState()
{
    if (!g_instance) {
        // Its constructor registers it too, so later objects do not replace it.
        static CAppState standIn;
        return standIn;
    }
    return *g_instance;
}
