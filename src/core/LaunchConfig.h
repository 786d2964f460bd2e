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

// Whatever decides between the login dialog (flag set) and the update window (clear).
class CGoToLoginFlag {
public:
    virtual ~CGoToLoginFlag() = default;
    void SetGoToLogin(bool on) { m_goToLogin = on; }
    bool GoToLogin() const { return m_goToLogin; }

private:
    bool m_goToLogin = false;
};
