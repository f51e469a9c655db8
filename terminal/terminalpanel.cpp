#include "terminal/terminalpanel.h"

#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"
#include "terminal/codepage.h"
#include "terminal/keymemo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace korvalin {

namespace {

QLabel* label(const char* caption, int left, int top, QWidget* parent)
{
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->move(left, top);
    l->adjustSize();
    return l;
}

QPlainTextEdit* receiveMemo(const char* text, QWidget* parent)
{
    auto* memo = new QPlainTextEdit(QString::fromLatin1(text), parent);
    memo->setReadOnly(true);
    // The memo is rewritten for every tick of input: an undo history would grow without end.
    memo->setUndoRedoEnabled(false);
    // It follows the newest line until the user scrolls back to read, and again once they
    // scroll to the bottom. Every scroll of theirs (wheel, drag, keys) is an action of the
    // bar; the range grows with new lines, and again when painting finds that a line wraps,
    // so the view is moved to the bottom on each growth rather than once per tick.
    auto* bar = memo->verticalScrollBar();
    auto following = std::make_shared<bool>(true);
    QObject::connect(bar, &QAbstractSlider::actionTriggered, memo,
        [bar, following](int) { *following = bar->sliderPosition() >= bar->maximum(); });
    QObject::connect(bar, &QAbstractSlider::rangeChanged, memo, [bar, following](int, int maximum) {
        if (*following)
            bar->setValue(maximum);
    });
    return memo;
}

QString numberText(const std::string& line)
{
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

QString glyphText(const std::string& line)
{
    QString out(static_cast<qsizetype>(line.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < line.size(); ++i)
        out[static_cast<qsizetype>(i)] = QChar(ReceivedGlyph(static_cast<std::uint8_t>(line[i])));
    return out;
}

// Brings a memo up to its lines: only the top dropped since last time and the lines from the
// first changed one on are touched, so the cost follows the new input, not the history.
void showLines(QPlainTextEdit* memo, ReceiveLines& lines, QString (*render)(const std::string&))
{
    const auto changes = lines.takeChanges();
    if (!changes.any())
        return;
    // Lines from..end, each after a line break.
    auto linesFrom = [&](std::size_t from) {
        QString text;
        for (std::size_t i = from; i < lines.size(); ++i)
            text += QLatin1Char('\n') + render(lines.line(i));
        return text;
    };
    QTextDocument* doc = memo->document();
    QTextCursor cursor(doc);
    const std::size_t first = changes.firstChanged;
    if (changes.dropped > 0 && first != 0) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(changes.dropped));
        cursor.removeSelectedText();
    }
    if (first != ReceiveLines::NoChange) {
        // Input only ever extends the last line and adds new ones: extend the block in place
        // where it still matches, so the document keeps its blocks and their layouts.
        const QTextBlock block = doc->findBlockByNumber(static_cast<int>(first));
        const QString head = render(lines.line(first));
        if (block.isValid() && head.startsWith(block.text())) {
            cursor.setPosition(block.position() + block.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(head.mid(block.text().size()) + linesFrom(first + 1));
        } else if (first == 0) {
            cursor.select(QTextCursor::Document);
            cursor.insertText(linesFrom(0).mid(1));
        } else {
            const QTextBlock before = doc->findBlockByNumber(static_cast<int>(first - 1));
            cursor.setPosition(before.position() + before.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(linesFrom(first));
        }
    }
}

} // namespace

TerminalPanel::TerminalPanel(Rscom& com, CycleGate& gate, QWidget* parent, std::size_t maxLines)
    : QFrame(parent)
    , com_(com)
    , gate_(gate)
    , receiver_(maxLines)
{
    setGeometry(8, 32, 473, 305);
    bytesOutLabel = label("Bytes senden", 16, 4, this);
    bytesInLabel = label("Bytes empfangen", 112, 4, this);
    textOutLabel = label("Text senden", 16, 156, this);
    textInLabel = label("Text empfangen", 224, 156, this);

    decimalOut = new KeyMemo(this);
    decimalOut->setGeometry(16, 24, 81, 121);
    decimalOut->onKeyPress = [this](char32_t key) { decimalKeyPressed(key); };
    decimalIn = receiveMemo("MemoBinIn", this);
    decimalIn->setGeometry(112, 24, 273, 121);
    textOut = new KeyMemo(this);
    textOut->setGeometry(16, 176, 185, 121);
    textOut->onKeyPress = [this](char32_t key) { textKeyPressed(key); };
    textIn = receiveMemo("MemoTextIn", this);
    textIn->setGeometry(216, 176, 169, 121);

    speedBox = new QComboBox(this);
    speedBox->setEditable(true);
    speedBox->setInsertPolicy(QComboBox::NoInsert);
    speedBox->addItems({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "115200"});
    speedBox->setCurrentIndex(2);
    // 57 pixels hold "115200" only with the small system font of old; grow as far as the
    // panel's edge so that every rate can be read whole.
    speedBox->setGeometry(400, 36, std::clamp(speedBox->sizeHint().width(), 57, width() - 400), 21);
    // Fires for a choice from the list and for every edit of the typed text alike.
    connect(speedBox, &QComboBox::currentTextChanged, this, &TerminalPanel::changeSpeed);
    baudLabel = label("Baud", 400, 65, this);

    dtrBox = new QCheckBox(QStringLiteral("DTR"), this);
    dtrBox->setGeometry(400, 112, 57, 17);
    connect(dtrBox, &QCheckBox::toggled, this, &TerminalPanel::driveDtr);
    rtsBox = new QCheckBox(QStringLiteral("RTS"), this);
    rtsBox->setGeometry(400, 152, 57, 17);
    connect(rtsBox, &QCheckBox::toggled, this, &TerminalPanel::driveRts);
    txdBox = new QCheckBox(QStringLiteral("TXD"), this);
    txdBox->setGeometry(400, 184, 57, 17);
    connect(txdBox, &QCheckBox::toggled, this, &TerminalPanel::driveTxd);
    ctsBox = new QCheckBox(QStringLiteral("CTS"), this);
    ctsBox->setGeometry(400, 216, 57, 17);

    clearButton = new QPushButton(QStringLiteral("Clear"), this);
    clearButton->setGeometry(392, 240, 73, 25);
    connect(clearButton, &QPushButton::clicked, this, &TerminalPanel::clearMemos);
    monitorButton = new QPushButton(QStringLiteral("Monitor ..."), this);
    monitorButton->setToolTip(QStringLiteral("Serieller Monitor ..."));
    monitorButton->setGeometry(392, 272, 73, 25);

    // A programming cycle owns DTR, RTS and TXD and the port's settings until it ends; a byte
    // typed meanwhile would clock SCK in the middle of an instruction.
    DisableDuringCycles(gate_, {dtrBox, rtsBox, txdBox, speedBox, decimalOut, textOut});
}

void TerminalPanel::receive()
{
    receiver_.drain(com_);
    showReceived();
}

void TerminalPanel::showReceived()
{
    showLines(decimalIn, receiver_.binIn, &numberText);
    showLines(textIn, receiver_.textIn, &glyphText);
}

void TerminalPanel::clearMemos()
{
    decimalOut->clear();
    textOut->clear();
    receiver_.clear();
    showReceived();
}

void TerminalPanel::decimalKeyPressed(char32_t key)
{
    if (const auto byte = entry_.keyPress(key))
        com_.portWriteByte(*byte);
}

void TerminalPanel::textKeyPressed(char32_t key)
{
    // A character the code page does not have has no byte to send.
    if (const auto byte = ToWindows1252(key))
        com_.portWriteByte(*byte);
}

void TerminalPanel::changeSpeed()
{
    const std::string mode
        = "COM" + std::to_string(portNumber()) + ":" + speedBox->currentText().toStdString() + ",N,8,1";
    const bool opened = com_.portOpen(mode);
    // The reopened port has DTR and RTS off: the boxes that are checked say otherwise.
    if (dtrBox->isChecked())
        com_.setDtr(true);
    if (rtsBox->isChecked())
        com_.setRts(true);
    if (txdBox->isChecked())
        com_.setTxd(true);
    // Terminal reads give up after 3 ms, so a tick never waits long for a missing byte.
    com_.portSetTimeouts(2);
    Q_EMIT portReopened(opened);
}

void TerminalPanel::driveDtr()
{
    com_.setDtr(dtrBox->isChecked() ? 1 : 0);
}

void TerminalPanel::driveRts()
{
    com_.setRts(rtsBox->isChecked() ? 1 : 0);
}

void TerminalPanel::driveTxd()
{
    com_.setTxd(txdBox->isChecked() ? 1 : 0);
}

} // namespace korvalin
