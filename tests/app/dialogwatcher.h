#pragma once

// Plays the user for the modal boxes and popup menus that a step opens: a
// timer looks for each new one, records what it shows and answers it.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
};

struct SeenMenu {
    QStringList actions;
};

class DialogWatcher : public QObject {
public:
    // Text of the box button to click ("" closes the box like its title bar).
    QString boxAnswer;
    // Text of the menu action to choose ("" dismisses the menu).
    QString menuAnswer;
    std::vector<SeenBox> boxes;
    std::vector<SeenMenu> menus;

    DialogWatcher() {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] { look(); });
        timer.start();
    }

private:
    void look() {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            if (menu == lastMenu)
                return;
            lastMenu = menu;
            SeenMenu seen;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                seen.actions.append(action->text());
                if (!menuAnswer.isEmpty() && action->text() == menuAnswer)
                    chosen = action;
            }
            menus.push_back(seen);
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || box == lastBox || !box->isVisible())
            return;
        lastBox = box;
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            // Without the mnemonic marks ("&OK").
            const QString text = QString(button->text()).remove(QLatin1Char('&'));
            seen.buttons.append(text);
            if (!boxAnswer.isEmpty() && text == boxAnswer)
                chosen = button;
        }
        boxes.push_back(seen);
        if (chosen)
            chosen->click();
        else
            box->close();
    }

    QTimer timer;
    QPointer<QMenu> lastMenu;
    QPointer<QMessageBox> lastBox;
};
