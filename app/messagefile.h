#pragma once

#include <QPixmap>

#include "app/message.h"

class QHBoxLayout;
class QVBoxLayout;

// A file or folder item of the chat list: name, size, a progress bar while
// the transfer runs and a status line when it has ended.
class MessageFile : public Message {
    Q_OBJECT

public:
    MessageFile(QString fileName, QString devName, int devMode, bool isLeft, bool isFile, QWidget *parent);

    int getProgress() const { return progress; }
    void setProgress(int value) { progress = value; }
    qint64 getFileSize() const { return fileSize; }
    void setFileSize(qint64 size);
    bool isRecviced() const { return recviced; }
    void setRecviced(bool value) { recviced = value; }
    bool isCompleted() const { return completed; }
    void setCompleted(bool value);
    bool isFile() const { return file_; }
    void setIsFile(bool value) { file_ = value; }
    const QString &getFilePath() const { return filePath; }
    void setFilePath(const QString &value) { filePath = value; }
    const QString &getFileSizeStr() const { return fileSizeStr; }
    void setFileSizeStr(const QString &value) { fileSizeStr = value; }

    // The status text and whether it counts as a failure, for the item's state.
    QString statusText() const;
    bool statusIsFailure() const;
    QString getStatusLabelText() const;
    QString getSizeLabelText() const;
    int fileNameViewWidth() const;

    // A 48 x 48 template with "__BG__" and "__ICON__" placeholders, coloured
    // for the item's side and rendered at size x size (transparent when the
    // template cannot be read).
    QPixmap loadSvgPixmap(const QString &path, int size) const;
    void updateFileIcon();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void initView();
    void adjustTextWidth();
    QString sizeStyle() const;
    void applyStatusColour();

    int progress = 0;
    qint64 fileSize = 0;
    bool recviced = false;
    bool completed = false;
    bool file_ = true;
    QString filePath;
    QString fileSizeStr;

    QLabel *fileIconLabel = nullptr;
    CustomTextBrowser *fileNameView = nullptr;
    QLabel *sizeLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QVBoxLayout *textColumn = nullptr;
    QHBoxLayout *iconRow = nullptr;
    QHBoxLayout *rowLayout = nullptr;
};
