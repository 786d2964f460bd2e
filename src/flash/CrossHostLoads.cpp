#include "flash/CrossHostLoads.h"

CCrossHostLoads::CCrossHostLoads(QWebEngineProfile *profile, QObject *parent) : QObject(parent), m_profile(profile) {}

CCrossHostLoads::~CCrossHostLoads() = default;

void CCrossHostLoads::Reset(int load, const QUrl &movie, bool enabled)
{
    m_load = load;
    m_movie = movie;
    m_enabled = enabled;
}

void CCrossHostLoads::request(int load, int id, const QVariantMap &)
{
    if (load == m_load)
        emit answered(id, {{QStringLiteral("ok"), false}});
}
