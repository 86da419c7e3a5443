#pragma once

#include <QString>
#include <QWidget>

class CustomTextBrowser;
class LFile;
class QLabel;

// One text bubble of the chat list, and the record that the message store
// writes and reads back. Items on the left come from another device or a
// browser; items on the right are this user's own.
class Message : public QWidget {
    Q_OBJECT

public:
    Message(QString message, QString userName, int devMode, bool isLeft, QWidget *parent);

    const QString &getMessage() const { return message; }
    const QString &getDeviceName() const { return userName; }
    const QString &getUserName() const { return userName; }
    LFile *getFile() const { return file; }
    void setFile(LFile *value) { file = value; }
    bool isLeft() const { return left; }
    int getDataVersion() const { return dataVersion; }
    void setDataVersion(int value) { dataVersion = value; }
    int getDevMode() const { return devMode; }
    void setDevMode(int value) { devMode = value; }
    const QString &getUuid() const { return uuid; }
    void setUuid(const QString &value) { uuid = value; }

    QSize sizeHint() const override;

    // The device icon shown for a device mode: phone, Windows computer, other.
    static QString deviceIconPath(int devMode);

protected:
    // The base part of a file item: empty texts, no view built.
    explicit Message(QWidget *parent);

    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

    // A 40 x 40 label with the picture (in the theme's colours where it
    // follows the theme), scaled smoothly keeping its aspect ratio.
    QLabel *makeDeviceIcon(const QString &path);
    // The device picture again, after a theme change.
    void refreshDeviceIcon();
    // The name shown above an item, always as plain text.
    QLabel *makeNameLabel();
    int parentWidthNow() const;

    QString message;
    QString userName;
    LFile *file = nullptr;
    bool left = false;
    int dataVersion = 0;
    int devMode = -1;
    QString uuid;

    QString iconPath;
    QLabel *iconLabel = nullptr;
    QLabel *nameLabel = nullptr;
    CustomTextBrowser *textView = nullptr;

private:
    void initView();
    void adjustTextWidth();
    QString bubbleStyle() const;
};
