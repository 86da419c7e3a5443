#pragma once

#include <QObject>

class QTextEdit;

// The one context menu of the program's text edits ("复制", "粘贴", "剪切",
// "选择全部", "取消"), opened by a right-button press; it also keeps tool tips
// away from them.
class EditTextEventFilter : public QObject {
    Q_OBJECT

public:
    // GUI thread only; the instance lives until the process ends.
    static EditTextEventFilter *getInstance();

    // Installs the filter on the edit and on its viewport (a real click lands
    // on the viewport) and turns the edit's own menu off, so that a press
    // never gives two menus.
    static void install(QTextEdit *edit);

    ~EditTextEventFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EditTextEventFilter() = default;

    static EditTextEventFilter *editTextEventFilterInstance;
};
