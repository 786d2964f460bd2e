#pragma once
#include <QDialog>

// The game window. For now it only keeps the game address and ends as soon as it runs.
class CVEDadozoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVEDadozoDlg(const QString &gameAddress, QWidget *parent = nullptr);
    const QString &GameAddress() const { return m_gameAddress; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_gameAddress;
};
