#pragma once

#include <QDialog>
#include <QString>

class QTextEdit;

// Shows the whole text of one chat message in an editable field, so that any
// part of it can be selected, with a button that copies all of it.
class CopyableTextDialog : public QDialog {
    Q_OBJECT

public:
    explicit CopyableTextDialog(const QString &text, QWidget *parent = nullptr);

    QTextEdit *textEdit() const { return edit; }

private slots:
    void copyText();

private:
    void setupUI();

    QTextEdit *edit = nullptr;
};
