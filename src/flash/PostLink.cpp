/*
 * Turns a POST link into a local HTML page whose form submits itself, and has the desktop open it.
 * OpenPostInBrowser() checks the address, writes what PostPageHtml() builds into a numbered file
 * and passes on that file's URL. The folder and the counter are static, so all calls share them.
 */
#include "flash/PostLink.h"

#include "core/LaunchConfig.h"

#include <QDesktopServices>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

Q_DECLARE_LOGGING_CATEGORY(lcFlash)

namespace {

// Escapes double quotes as well, so a value cannot end the quoted attribute it is placed in.
QString Attribute(const QString &text) { return text.toHtmlEscaped(); }

}  // namespace

QString PostPageHtml(const QUrl &action, const PostFields &fields)
{
    QString page = QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title></title></head>\n"
                                  "<body onload=\"document.forms[0].submit()\">\n"
                                  "<form method=\"post\" accept-charset=\"UTF-8\" action=\"");
    page += Attribute(action.toString(QUrl::FullyEncoded)) + QStringLiteral("\">\n");
    for (const auto &[name, value] : fields) {
        page += QStringLiteral("<input type=\"hidden\" name=\"") + Attribute(name) + QStringLiteral("\" value=\"") +
                Attribute(value) + QStringLiteral("\">\n");
    }
    // Without script the player still has a button to press.
    page += QStringLiteral("<noscript><input type=\"submit\"></noscript>\n</form>\n</body></html>\n");
    return page;
}

bool OpenPostInBrowser(const QUrl &action, const PostFields &fields)
{
    if (!IsOpenableWebAddress(action.toString(QUrl::FullyEncoded))) {
        qCWarning(lcFlash) << "a POST link to something other than a web address was dropped";
        return false;
    }
    // The fields may carry the player's session: the pages stay in a folder of this user's
    // alone, and go with the launcher. The browser has long read them by then.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/torvane-links-XXXXXX"));
    static int serial = 0;
    if (!folder.isValid()) {
        qCWarning(lcFlash) << "no folder for a POST link's page:" << folder.errorString();
        return false;
    }
    // Numbers start at 1 and a failed attempt uses one up; NewOnly refuses a name that already
    // exists.
    QFile page(folder.filePath(QStringLiteral("post-%1.html").arg(++serial)));
    // The flush brings out write errors that buffering would hide until after the browser was
    // called.
    if (!page.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        page.write(PostPageHtml(action, fields).toUtf8()) < 0 || !page.flush()) {
        qCWarning(lcFlash) << "cannot write a POST link's page:" << page.errorString();
        return false;
    }
    page.close();
    qCInfo(lcFlash) << "a POST link to" << action.host() << "goes to the browser with" << fields.size() << "fields";
    // True means the desktop took the request, not that the form was sent.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(page.fileName()));
}
