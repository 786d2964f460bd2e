/*
 * A process-wide Qt message handler copies the lines of the chosen category into a list that tests
 * query by substring. Qt's handler is a plain function pointer, so it reaches the live object
 * through a static pointer, and a mutex guards the list because messages can come from more than
 * one thread.
 */
#pragma once
// What one of the launcher's logging categories said while the object lives, its info lines
// switched on; warnings and worse still go to standard error. One at a time.
#include <QByteArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdio>

class KeptLog {
public:
    explicit KeptLog(const char *category) : m_category(category)
    {
        QLoggingCategory::setFilterRules(QString::fromLatin1(m_category + ".info=true"));
        // Set before the handler goes in, so its first message already finds the object; the
        // destructor takes the handler out before clearing the pointer.
        s_kept = this;
        m_previous = qInstallMessageHandler(Keep);
    }
    ~KeptLog()
    {
        qInstallMessageHandler(m_previous);
        s_kept = nullptr;
        // Empty rules drop whatever an earlier setFilterRules call had set, not just this
        // category's.
        QLoggingCategory::setFilterRules(QString());
    }
    KeptLog(const KeptLog &) = delete;
    KeptLog &operator=(const KeptLog &) = delete;

    bool Has(const QString &text) const { return !Lines().filter(text).isEmpty(); }
    QStringList Lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    std::string Text() const { return Lines().join(" | ").toStdString(); }

private:
    static void Keep(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // QByteArray compares the characters here, not the pointers.
        if (s_kept && context.category && s_kept->m_category == context.category) {
            QMutexLocker lock(&s_kept->m_mutex);
            s_kept->m_lines << text;
        }
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }

    static inline KeptLog *s_kept = nullptr;
    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
