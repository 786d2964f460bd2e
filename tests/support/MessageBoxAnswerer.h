#pragma once
// Answers every message box that opens in this process, keeping its caption and text.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <vector>

class MessageBoxAnswerer {
public:
    // Each box gets the next answer in turn; the last one repeats.
    explicit MessageBoxAnswerer(std::vector<QMessageBox::StandardButton> answers = {QMessageBox::Ok})
        : m_answers(std::move(answers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_seen.push_back({box->windowTitle(), box->text()});
            const auto answer = m_answers[std::min(m_seen.size(), m_answers.size()) - 1];
            // A box without that answer (a notice with OK only) gets its own button.
            QAbstractButton *button = box->button(answer);
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (button)
                button->click();
        });
        m_timer.start(50);
    }
    const std::vector<std::pair<QString, QString>> &Seen() const { return m_seen; }

private:
    std::vector<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
    std::vector<std::pair<QString, QString>> m_seen;
};
