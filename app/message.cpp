#include "app/message.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/customtextbrowser.h"
#include "app/themedicon.h"
#include "core/config.h"

namespace {
constexpr int iconSize = 40;
constexpr int maxBubbleWidth = 500;
constexpr double bubbleWidthShare = 0.8;
// Padding of the bubble style sheet on both sides, plus one pixel so that the
// laid-out text never wraps again.
constexpr int bubbleHorizontalExtra = 21;
constexpr int bubbleVerticalExtra = 20;
} // namespace

Message::Message(QString message, QString userName, int devMode, bool isLeft, QWidget *parent)
    : QWidget(parent), message(std::move(message)), userName(std::move(userName)), left(isLeft),
      devMode(devMode) {
    initView();
}

Message::Message(QWidget *parent) : QWidget(parent) {}

QString Message::deviceIconPath(int devMode) {
    switch (devMode) {
    case 1:
        return QStringLiteral(":/img/ic_phone.png");
    case 2:
        return QStringLiteral(":/img/ic_win.png");
    default:
        return QStringLiteral(":/img/ic_launcher_32.png");
    }
}

QLabel *Message::makeDeviceIcon(const QString &path) {
    auto *label = new QLabel(this);
    iconPath = path;
    const QPixmap pixmap = ThemedIcon::picture(path, iconSize);
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
    }
    label->setFixedSize(iconSize, iconSize);
    return label;
}

QLabel *Message::makeNameLabel() {
    auto *label = new QLabel(this);
    // Names come from peers and browsers: never interpreted as HTML.
    label->setTextFormat(Qt::PlainText);
    label->setText(userName);
    // Above the bubble, on the chat list: both sides in the sheet's label colour.
    return label;
}

void Message::refreshDeviceIcon() {
    const QPixmap pixmap = ThemedIcon::picture(iconPath, iconSize);
    if (!pixmap.isNull()) {
        iconLabel->setPixmap(pixmap);
    }
}

int Message::parentWidthNow() const {
    const QWidget *parent = parentWidget();
    if (parent == nullptr) {
        return width();
    }
    // Built straight into a list's viewport (where the list keeps its row
    // widgets), a bubble measures against the list, as one built in the list.
    const auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
    if (area != nullptr && area->viewport() == parent) {
        return area->width();
    }
    return parent->width();
}

QString Message::bubbleStyle() const {
    const Config *config = Config::instance();
    const QColor colour = (left ? config->leftBubbleBrush : config->rightBubbleBrush).color();
    return QStringLiteral(
               "QTextBrowser { background-color: %1; border-radius: 10px; padding: 10px; border: none;}")
        .arg(colour.name());
}

void Message::initView() {
    iconLabel = makeDeviceIcon(deviceIconPath(devMode));
    nameLabel = makeNameLabel();

    textView = new CustomTextBrowser(this);
    textView->setObjectName(left ? QStringLiteral("chatTextLeft") : QStringLiteral("chatTextRight"));
    textView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A text from a peer or a browser is shown as it was typed: no markup.
    textView->setPlainText(message);
    textView->document()->adjustSize();
    textView->setStyleSheet(bubbleStyle());

    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 5, 0, 5);
    if (!left) {
        nameLabel->setAlignment(Qt::AlignRight);
        QTextOption option = textView->document()->defaultTextOption();
        option.setAlignment(Qt::AlignLeft);
        textView->document()->setDefaultTextOption(option);
    }
    column->addWidget(nameLabel);
    column->addWidget(textView, 0, Qt::AlignLeft);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 0, 5);
    if (left) {
        row->addWidget(iconLabel, 0, Qt::AlignTop);
        row->addLayout(column);
        row->addStretch();
    } else {
        row->addStretch();
        row->addLayout(column);
        row->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    adjustTextWidth();
}

void Message::adjustTextWidth() {
    const int limit = std::min(static_cast<int>(parentWidthNow() * bubbleWidthShare), maxBubbleWidth);
    // Measured on a copy: the view lays its own document out again on every
    // resize, at whatever width its viewport has at that moment.
    const std::unique_ptr<QTextDocument> probe(textView->document()->clone());
    probe->setDefaultFont(textView->document()->defaultFont());
    // Laid out at the widest bubble allowed, the ideal width is the text's own
    // width for a short text and the wrapped width for a long one (the
    // document's adjustSize() would wrap a sentence into a narrow column).
    probe->setTextWidth(std::max(1, limit - bubbleHorizontalExtra));
    textView->setFixedWidth(limit);
    textView->setFixedHeight(static_cast<int>(std::lround(probe->size().height())) + bubbleVerticalExtra);
    textView->setFixedWidth(static_cast<int>(probe->idealWidth() + bubbleHorizontalExtra));
}

QSize Message::sizeHint() const {
    return QWidget::sizeHint();
}

void Message::mouseMoveEvent(QMouseEvent *event) {
    QWidget::mouseMoveEvent(event);
    event->ignore();
}

void Message::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    event->ignore();
}

void Message::paintEvent(QPaintEvent *event) {
    Q_UNUSED(event);
}

void Message::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
}

void Message::changeEvent(QEvent *event) {
    if (event->type() == QEvent::StyleChange && textView != nullptr) {
        // A style change also comes with every move to another parent (the
        // chat list puts each row into its viewport): setting an unchanged
        // sheet again would only polish the bubble a second time.
        const QString bubble = bubbleStyle();
        if (textView->styleSheet() != bubble) {
            textView->setStyleSheet(bubble);
        }
        refreshDeviceIcon();
    }
    QWidget::changeEvent(event);
}
