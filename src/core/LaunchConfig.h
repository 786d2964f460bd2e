#pragma once
#include <QString>

// The addresses the version file names; fixed once the version check has run.
struct LaunchConfig {
    QString exeurl;
    QString loginweb;
    QString offweb;
    QString chaweb;
    QString cusweb;
    QString bbsweb;
    QString noticeweb;
};

// Addresses from the version file open in the user's browser only when they are web
// addresses; anything else (file:, a command, a local program) is ignored.
bool IsOpenableWebAddress(const QString &url);

// Whatever decides between the login dialog (flag set) and the update window (clear).
class CGoToLoginFlag {
public:
    virtual ~CGoToLoginFlag() = default;
    void SetGoToLogin(bool on) { m_goToLogin = on; }
    bool GoToLogin() const { return m_goToLogin; }

private:
    bool m_goToLogin = false;
};
