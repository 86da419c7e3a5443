#pragma once

#include <QTextBrowser>

// Read-only text view of the chat items: its own small context menu, no tool
// tips, and a size hint that follows its document.
class CustomTextBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit CustomTextBrowser(QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;
    QSize sizeHint() const override;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void showMenu(const QPoint &globalPos);

    bool menuOpen = false;
};
