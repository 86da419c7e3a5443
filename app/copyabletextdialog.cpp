/*
 * Builds a modal dialog around an editable field and a button that copies the field's current
 * content, the user's edits included, then confirms and closes.
 */
#include "app/copyabletextdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/edittexteventfilter.h"

CopyableTextDialog::CopyableTextDialog(const QString &text, QWidget *parent) : QDialog(parent) {
    // Creates the edit, so it has to run before the text is set.
    setupUI();
    edit->setPlainText(text);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setMinimumSize(200, 200);
    setWindowIcon(QIcon(QStringLiteral(":/img/copy.png")));
}

void CopyableTextDialog::setupUI() {
    auto *layout = new QVBoxLayout(this);
    edit = new QTextEdit(this);
    // A message is text, never markup, also when it is pasted back in.
    edit->setAcceptRichText(false);
    EditTextEventFilter::install(edit);
    layout->addWidget(edit);
    auto *button = new QPushButton(tr("复制全部文本"), this);
    connect(button, &QPushButton::clicked, this, &CopyableTextDialog::copyText);
    layout->addWidget(button);
    setWindowTitle(tr("自由复制文本"));
}

void CopyableTextDialog::copyText() {
    QApplication::clipboard()->setText(edit->toPlainText());
    // The message box blocks until it is dismissed, so the dialog stays visible behind it and
    // closes afterwards.
    QMessageBox::information(this, tr("提示"), tr("文本已复制到剪切板"), QMessageBox::Ok);
    close();
}
