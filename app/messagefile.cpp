#include "app/messagefile.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "app/customtextbrowser.h"
#include "app/themedicon.h"
#include "core/colourcontrast.h"
#include "core/config.h"
#include "core/utils.h"

namespace {
constexpr int fileIconSize = 60;
constexpr int minNameWidth = 110;
constexpr int maxLabelWidth = 500;
constexpr double labelWidthShare = 0.8;
constexpr int progressTrackWidth = 100;
constexpr int progressBarHeight = 4;
// What a picture's shapes want against what is around them (WCAG 2, non-text).
constexpr double glyphContrast = 3.0;
} // namespace

MessageFile::MessageFile(QString fileName, QString devName, int devMode, bool isLeft, bool isFile,
                         QWidget *parent)
    : Message(parent), file_(isFile) {
    // The base constructor used here builds no view, so these fields must be set before initView,
    // which reads message and left.
    message = std::move(fileName);
    userName = std::move(devName);
    this->devMode = devMode;
    left = isLeft;
    initView();
}

void MessageFile::initView() {
    iconLabel = makeDeviceIcon(QStringLiteral(":/img/ic_win.png"));
    nameLabel = makeNameLabel();

    fileNameView = new CustomTextBrowser(this);
    fileNameView->setObjectName(left ? QStringLiteral("chatTextLeft") : QStringLiteral("chatTextRight"));
    fileNameView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    fileNameView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameView->setStyleSheet(
        QStringLiteral("QTextBrowser { background: rgba(0, 0, 0, 0); border: none; }"));
    fileNameView->setContentsMargins(0, 0, 0, 0);
    fileNameView->setPlainText(message);
    fileNameView->document()->adjustSize();

    fileIconLabel = new QLabel(this);
    fileIconLabel->setFixedSize(fileIconSize, fileIconSize);
    updateFileIcon();

    sizeLabel = new QLabel(this);
    sizeLabel->setTextFormat(Qt::PlainText);
    sizeLabel->setContentsMargins(4, 0, 0, 0);
    sizeLabel->setStyleSheet(sizeStyle());
    sizeLabel->setWordWrap(true);
    sizeLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setContentsMargins(4, 8, 0, 0);
    statusLabel->setStyleSheet(
        QStringLiteral("color:%1;")
            .arg((left ? Config::instance()->textColor : Config::instance()->rightSuccessColor).name()));
    QFont statusFont = statusLabel->font();
    statusFont.setPointSize(8);
    statusLabel->setFont(statusFont);
    statusLabel->setWordWrap(true);
    statusLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    textColumn = new QVBoxLayout();
    textColumn->setSpacing(0);
    textColumn->setContentsMargins(5, 0, 10, 5);
    if (!left) {
        nameLabel->setAlignment(Qt::AlignRight);
        QTextOption option = fileNameView->document()->defaultTextOption();
        option.setAlignment(Qt::AlignLeft);
        fileNameView->document()->setDefaultTextOption(option);
    }
    textColumn->addWidget(fileNameView, 0, Qt::AlignRight);
    textColumn->addWidget(sizeLabel);
    textColumn->addWidget(statusLabel);

    iconRow = new QHBoxLayout();
    iconRow->setContentsMargins(10, 10, 0, 10);
    iconRow->addWidget(fileIconLabel);
    iconRow->addLayout(textColumn);

    auto *outerColumn = new QVBoxLayout();
    outerColumn->addWidget(nameLabel);
    outerColumn->addLayout(iconRow);

    rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(0, 5, 0, 5);
    if (left) {
        rowLayout->addWidget(iconLabel, 0, Qt::AlignTop);
        rowLayout->addLayout(outerColumn);
        rowLayout->addStretch();
    } else {
        rowLayout->addStretch();
        rowLayout->addLayout(outerColumn);
        rowLayout->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    adjustTextWidth();
}

void MessageFile::adjustTextWidth() {
    QTextDocument *document = fileNameView->document();
    // An ideal width of 60 becomes 110, while 240 stays. The text width must be set before the
    // height is read, since wrapping decides the number of lines. The labels get 0.8 of the
    // parent's width up to 500: a parent of 400 gives 320, one of 1000 gives 500.
    const int width = std::max(static_cast<int>(document->idealWidth()), minNameWidth);
    document->setTextWidth(width);
    fileNameView->setFixedWidth(width);
    const QMargins margins = fileNameView->viewport()->contentsMargins();
    fileNameView->setFixedHeight(margins.top() + static_cast<int>(document->size().height()) +
                                 margins.bottom() + 3);
    const int labelWidth = std::min(static_cast<int>(parentWidthNow() * labelWidthShare), maxLabelWidth);
    sizeLabel->setMaximumWidth(labelWidth);
    statusLabel->setMaximumWidth(labelWidth);
}

// Sets the visible size text from the number; fileSizeStr is a separate value that this does not
// touch.
void MessageFile::setFileSize(qint64 size) {
    fileSize = size;
    sizeLabel->setText(QString::fromStdString(Utils::computeSize(size)));
}

// An unfinished transfer reads as failed before the disk is looked at. Only a completed item on
// the left is checked for its file, so it can turn from received to deleted; a sent item ignores
// the path.
QString MessageFile::statusText() const {
    if (!completed) {
        return left ? tr("接收失败") : tr("发送失败");
    }
    if (left) {
        return QFileInfo::exists(filePath) ? tr("接收成功") : tr("文件已被删除");
    }
    return tr("发送成功");
}

// Has to follow the same cases as statusText, or text and colour would disagree.
bool MessageFile::statusIsFailure() const {
    return !completed || (left && !QFileInfo::exists(filePath));
}

QString MessageFile::sizeStyle() const {
    const Config *config = Config::instance();
    return QStringLiteral("color:%1;").arg((left ? config->textColor : config->rightSizeColor).name());
}

void MessageFile::applyStatusColour() {
    const Config *config = Config::instance();
    QColor colour;
    if (left) {
        colour = statusIsFailure() ? config->failureColor : config->successColor;
    } else {
        colour = statusIsFailure() ? config->rightFailureColor : config->rightSuccessColor;
    }
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color : %1; }").arg(colour.name()));
}

void MessageFile::setCompleted(bool value) {
    completed = value;
    statusLabel->setText(statusText());
    applyStatusColour();
}

QString MessageFile::getStatusLabelText() const {
    return statusLabel->text();
}

QString MessageFile::getSizeLabelText() const {
    return sizeLabel->text();
}

int MessageFile::fileNameViewWidth() const {
    return fileNameView->width();
}

QPixmap MessageFile::loadSvgPixmap(const QString &path, int size) const {
    const Config *config = Config::instance();
    // Incoming: a square of the button colour with the glyph in the button's
    // text colour; one's own: a white square with the glyph in the bubble's
    // colour, so that it reads on every bubble, or in the button colour where
    // the bubble is as light as the square (no sheet colours it: white).
    if (left)
        return ThemedIcon::render(path, size, config->buttonColor, config->buttonTextColor);
    const QColor square(Qt::white);
    const QColor bubble = config->rightBubbleBrush.color();
    const QColor glyph =
        ColourContrast::ratio(bubble, square) >= glyphContrast ? bubble : config->buttonColor;
    return ThemedIcon::render(path, size, square, glyph);
}

// setIsFile only stores the flag, so this must be called after it for the picture to change.
void MessageFile::updateFileIcon() {
    const QString path = file_ ? QStringLiteral(":/img/svgs/rc_file_icon_file.svg")
                               : QStringLiteral(":/img/svgs/rc_dir_blue_icon.svg");
    fileIconLabel->setPixmap(loadSvgPixmap(path, fileIconSize));
}

void MessageFile::paintEvent(QPaintEvent *event) {
    Q_UNUSED(event);
    const Config *config = Config::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPoint icon = fileIconLabel->pos();
    const QRect row = iconRow->contentsRect();
    const QRect all = rowLayout->contentsRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(left ? config->leftBubbleBrush : config->rightBubbleBrush);
    // The 10 matches the left margin of iconRow. With the icon at x 60 and the row ending at 300,
    // the bubble starts at 50, is 250 wide and reaches 300.
    painter.drawRoundedRect(QRect(icon.x() - 10, 25, row.right() - icon.x() + 10, all.height() - 22), 5, 5);

    // setProgress and setRecviced do not ask for a repaint themselves, so their caller has to.
    if (!recviced) {
        const QPoint status = statusLabel->pos();
        const QRect track(status.x() + 5, status.y() + 10, progressTrackWidth, progressBarHeight);
        painter.setPen(config->selectionBackgroundColor);
        painter.setBrush(config->selectionBackgroundColor);
        painter.drawRect(track);
        // Values outside the track are cut: -5 draws no bar, 45 draws 45 pixels, 130 draws 100.
        const int done = std::clamp(progress, 0, progressTrackWidth);
        if (done > 0) {
            painter.setPen(config->buttonColor);
            painter.setBrush(config->buttonColor);
            painter.drawRect(QRect(track.x(), track.y(), done, progressBarHeight));
        }
    }
}

void MessageFile::changeEvent(QEvent *event) {
    if (event->type() == QEvent::StyleChange && statusLabel != nullptr) {
        updateFileIcon();
        refreshDeviceIcon();
        sizeLabel->setStyleSheet(sizeStyle());
        applyStatusColour();
    }
    QWidget::changeEvent(event);
}
