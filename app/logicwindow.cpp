/*
 * Shows and drives the logic analyser over the recorder's capture. LogicWindow owns two UART
 * decoders, for lanes 2 and 1, and lends them to its LogicView as pointers, together with the
 * recorder's capture. While the window is shown, a timer polls the recorder, updates both decoders
 * and, while `follow_` is set, moves the view to the newest edges. LogicView keeps its view as
 * `left_` and `span_` in picoseconds and maps pixels to times through `traceWidth()`. It reports
 * the user's zooming, panning and cursor clicks through `onChanged`, which stops following and
 * rewrites the cursor text. The edge, byte and text steps all start from `reference()` and end in
 * `showPlace`.
 */
#include "app/logicwindow.h"

#include "app/windowplace.h"
#include "logicanalyzer/navigate.h"
#include "logicanalyzer/vcd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace korvalin {

using logic::Picos;

namespace {

// The window's timer interval: ten frames a second while it is shown.
constexpr int RefreshMs = 100;
// Characters across the view after a step to one: each box wide enough for its text.
constexpr int ReadableBytes = 16;
// One notch forward divides the span by 1.25 (10 ms becomes 8 ms); one notch back multiplies it by
// 1.25.
constexpr double WheelStep = 1.25; // the span per notch of the wheel
// The zoom buttons halve or double the span around the middle of the traces.
constexpr double ButtonStep = 2.0;
// Offered after the "wie der Port" entry at index 0; each item's data carries its rate.
constexpr int Rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// serialChanged reads these by position: character 0 is the data bits, 1 the parity letter, 2 the
// stop bits. Each entry must keep that three-character shape.
constexpr const char* Formats[] = {"8N1", "8E1", "8O1", "7E1", "7O1", "8N2"};

// Example: baud 9600, 8 data bits, parity 'N' and stopBits10 10 give "9600 8N1". The value 15
// writes "1,5"; any other value is divided by ten in integers, so 20 gives "2".
QString FormatText(const logic::UartFormat& f)
{
    return QStringLiteral("%1 %2%3%4")
        .arg(f.baud)
        .arg(f.dataBits)
        .arg(QChar::fromLatin1(f.parity))
        .arg(f.stopBits10 == 15 ? QStringLiteral("1,5") : QString::number(f.stopBits10 / 10));
}

// Two upper-case hex digits, plus the character in quotes when it is printable ASCII (0x20 to
// 0x7E). For example 0x41 gives "41 'A'" and 0x0A gives "0A".
QString ByteText(std::uint8_t b)
{
    const QString hex = QStringLiteral("%1").arg(b, 2, 16, QChar('0')).toUpper();
    if (b >= 0x20 && b < 0x7F)
        return hex + QStringLiteral(" '") + QChar::fromLatin1(static_cast<char>(b)) + QChar('\'');
    return hex;
}

} // namespace

// The minimum height holds the axis, every pin lane and both serial rows, with 16 pixels spare.
// The view takes focus only on a click.
LogicView::LogicView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(640, AxisHeight + (logic::Lanes + SerialLanes) * LaneHeight + 16);
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
}

// The view keeps only these pointers; in LogicWindow they point at members of the window that
// creates the view as its child.
void LogicView::setDecoders(const logic::UartTrace* toChip, const logic::UartTrace* toPc)
{
    toChip_ = toChip;
    toPc_ = toPc;
}

// Only the span is clamped, to MinSpan..MaxSpan. `left` is taken as given, so the view may start
// before the capture. This does not call `changed()`, so moves made by the program (following,
// showPlace) do not stop the following themselves.
void LogicView::setView(Picos left, Picos span)
{
    span_ = std::clamp(span, MinSpan, MaxSpan);
    left_ = left;
    update();
}

// A linear map: NameWidth maps to `left_` and NameWidth + traceWidth to `left_ + span_`. Example:
// span 1e10 ps over 1000 pixels; x = NameWidth + 250 gives `left_` + 2.5e9 ps. An x over the names
// gives a time before `left_`.
Picos LogicView::timeAt(int x) const
{
    return left_ + static_cast<Picos>(std::llround(static_cast<double>(x - NameWidth) * span_ / traceWidth()));
}

// The inverse of timeAt. Clamping to ±1e6 keeps times far outside the view from overflowing int
// when they are drawn.
int LogicView::xAt(Picos t) const
{
    const double x = NameWidth + static_cast<double>(t - left_) * traceWidth() / static_cast<double>(span_);
    return static_cast<int>(std::clamp(std::floor(x), -1e6, 1e6));
}

// The axis and the serial rows give -1. The explicit `y >= AxisHeight` test is needed because
// integer division rounds toward zero, which would put the few pixels just above the axis in row
// 0.
int LogicView::laneAt(int y) const
{
    const int row = (y - AxisHeight) / LaneHeight;
    return y >= AxisHeight && row < logic::Lanes ? row : -1;
}

// Keeps the time under x at the same x. The anchor is taken before the span changes; the new left
// is the anchor minus the same share of the new span. Example: share 0.5, anchor 5 ms, new span 8
// ms gives left 1 ms. The span is clamped here so that the left fits the span setView keeps.
void LogicView::zoom(double factor, int x)
{
    const Picos anchor = timeAt(x);
    const auto span
        = std::clamp(static_cast<Picos>(std::llround(static_cast<double>(span_) * factor)), MinSpan, MaxSpan);
    const double share = static_cast<double>(x - NameWidth) / traceWidth();
    setView(anchor - static_cast<Picos>(std::llround(share * static_cast<double>(span))), span);
    changed();
}

// Nothing happens without a capture or with an empty one. A capture shorter than MinSpan is shown
// MinSpan wide. This does not call `changed()`; the Alles button clears following and rewrites the
// cursor text itself.
void LogicView::zoomAll()
{
    if (!capture_ || capture_->empty())
        return;
    const Picos span = capture_->endTime() - capture_->firstTime();
    setView(capture_->firstTime(), std::max<Picos>(span, MinSpan));
}

void LogicView::changed()
{
    // Nothing is told until the window sets `onChanged`.
    if (onChanged)
        onChanged();
}

void LogicView::paintEvent(QPaintEvent*)
{
    // Drawn in order: the axis grid, the pin lanes, then the serial rows at rows Lanes and Lanes +
    // 1. The cursors come last so that their dashed lines lie over the traces.
    QPainter p(this);
    p.fillRect(rect(), QColor(22, 24, 28));
    drawAxis(p);
    drawLanes(p);
    drawSerial(p, logic::Lanes, toChip_, QStringLiteral("PB2 \u2192 Chip"));
    drawSerial(p, logic::Lanes + 1, toPc_, QStringLiteral("PB1 \u2192 PC"));
    // The cursors over everything.
    const auto cursor = [&](const std::optional<Picos>& t, const QColor& colour, const QString& name) {
        if (!t)
            return;
        const int x = xAt(*t);
        // A cursor outside the traces, over the lane names or past the right edge, is not drawn.
        if (x < NameWidth || x > width())
            return;
        p.setPen(QPen(colour, 1, Qt::DashLine));
        p.drawLine(x, AxisHeight, x, height());
        p.drawText(x + 3, height() - 4, name);
    };
    cursor(cursorA, QColor(255, 210, 80), QStringLiteral("A"));
    cursor(cursorB, QColor(120, 200, 255), QStringLiteral("B"));
}

void LogicView::drawAxis(QPainter& p)
{
    // Ticks every 1, 2 or 5 units, about 100 pixels apart.
    const double perPixel = static_cast<double>(span_) / traceWidth();
    // The tick step is the first of 1, 2 or 5 times a power of ten at or above the time of 100
    // pixels, so ticks fall 40 to 100 pixels apart. Example: 1e10 ps over 1000 pixels gives raw
    // 1e9 and a step of 1e9 ps (1 ms); a raw of 3e9 gives a step of 2e9.
    const double raw = perPixel * 100;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw / decade < 2 ? decade : raw / decade < 5 ? 2 * decade : 5 * decade;
    const QLocale locale;
    p.setPen(QColor(150, 150, 150));
    // Times count from the start of the recording.
    const Picos origin = capture_ && !capture_->empty() ? capture_->startTime() : 0;
    // The first tick is the first multiple of the step at or after the left edge, in time since
    // the origin.
    const double first = std::ceil(static_cast<double>(left_ - origin) / step) * step;
    const QFontMetrics metrics(p.font());
    for (double t = first; t < static_cast<double>(left_ + span_ - origin); t += step) {
        const int x = xAt(origin + static_cast<Picos>(std::llround(t)));
        p.setPen(QColor(55, 58, 64));
        p.drawLine(x, AxisHeight, x, height());
        const QString label = LogicWindow::timeText(t, locale);
        // A tick whose label fits neither beside nor before it keeps its grid line without text.
        if (const auto at = AxisLabelX(x, metrics.horizontalAdvance(label), width())) {
            p.setPen(QColor(170, 170, 170));
            p.drawText(*at, AxisHeight - 6, label);
        }
    }
}

// Example: tick 900, text 50 wide, view 940 wide. 902 + 50 runs past 940, so the label goes left
// at 900 - 2 - 50 = 848, which clears NameWidth.
std::optional<int> LogicView::AxisLabelX(int tickX, int textWidth, int viewWidth)
{
    if (tickX + 2 + textWidth <= viewWidth)
        return tickX + 2;
    if (tickX - 2 - textWidth >= NameWidth)
        return tickX - 2 - textWidth;
    return std::nullopt;
}

void LogicView::drawLanes(QPainter& p)
{
    const int width = traceWidth();
    // `columns_` is a buffer reused across frames. ReduceColumns gets picoseconds per pixel.
    // Without a capture every column is empty, so the lanes show no lines.
    if (capture_)
        logic::ReduceColumns(*capture_, left_, static_cast<double>(span_) / width, width, columns_);
    else
        columns_.assign(static_cast<std::size_t>(width), {});
    QVector<QLine> lines;
    lines.reserve(width);
    for (int lane = 0; lane < logic::Lanes; ++lane) {
        const int top = AxisHeight + lane * LaneHeight;
        const int yHigh = top + 7;
        const int yLow = top + LaneHeight - 7;
        p.setPen(QColor(40, 43, 48));
        p.drawLine(0, top + LaneHeight - 1, this->width(), top + LaneHeight - 1);
        p.setPen(QColor(210, 210, 210));
        p.drawText(QRect(6, top, NameWidth - 10, LaneHeight), Qt::AlignVCenter | Qt::AlignLeft,
            lane == logic::ResetLane ? QStringLiteral("RESET (PB5)") : QString::fromLatin1(logic::LaneName(lane)));
        // Lane n is bit n in each column's `low` and `high` masks, as it is in `levelsAt`.
        const auto bit = static_cast<std::uint8_t>(1u << lane);
        lines.clear();
        // Runs of columns at one level become one line; a column with both levels a stroke.
        int runStart = -1;
        int runY = 0;
        // Draws the open run from `runStart` to x - 1 at its height and closes it.
        const auto endRun = [&](int x) {
            if (runStart >= 0)
                lines.append(QLine(NameWidth + runStart, runY, NameWidth + x - 1, runY));
            runStart = -1;
        };
        for (int x = 0; x < width; ++x) {
            const auto& c = columns_[static_cast<std::size_t>(x)];
            const bool low = c.low & bit;
            const bool high = c.high & bit;
            // A column with both levels becomes a vertical stroke from high to low and closes any
            // open run.
            if (low && high) {
                endRun(x);
                lines.append(QLine(NameWidth + x, yHigh, NameWidth + x, yLow));
                continue;
            }
            // A column with neither level leaves a gap.
            if (!low && !high) {
                endRun(x);
                continue;
            }
            const int y = high ? yHigh : yLow;
            // A change of level between columns closes the run; the branch below opens a new run
            // at x.
            if (runStart >= 0 && y != runY)
                endRun(x);
            if (runStart < 0) {
                runStart = x;
                runY = y;
            }
        }
        // Closes a run that reaches the right edge.
        endRun(width);
        p.setPen(QColor(90, 230, 120));
        p.drawLines(lines);
        // A faint frame marks the lane the cursors measure, once any cursor is set.
        if (lane == cursorLane && (cursorA || cursorB)) {
            p.setPen(QColor(255, 255, 255, 40));
            p.drawRect(NameWidth, top + 1, width - 1, LaneHeight - 2);
        }
    }
}

void LogicView::drawSerial(QPainter& p, int row, const logic::UartTrace* trace, const QString& name)
{
    const int top = AxisHeight + row * LaneHeight;
    p.setPen(QColor(210, 210, 210));
    // The row's name is drawn even when no decoder is set.
    p.drawText(QRect(6, top, NameWidth - 10, LaneHeight), Qt::AlignVCenter | Qt::AlignLeft, name);
    if (!trace)
        return;
    const auto& bytes = trace->bytes();
    const Picos right = left_ + span_;
    // Walks the index range the trace gives for the visible time. Boxes are clipped to the trace
    // area.
    auto [i, end] = trace->visible(left_, right);
    const QFontMetrics metrics(p.font());
    while (i < end) {
        const auto& b = bytes[i];
        const int x0 = std::max(xAt(b.start), NameWidth);
        const int x1 = std::min(xAt(b.end), width());
        const bool bad = b.framingError || b.parityError;
        // Red for a framing error, orange for a parity error; framing wins when both are set.
        const QColor fill = b.framingError ? QColor(170, 40, 40)
            : b.parityError                ? QColor(170, 110, 30)
                                           : QColor(40, 90, 160);
        const QRect box(x0, top + 4, std::max(1, x1 - x0), LaneHeight - 8);
        if (x1 - x0 < 3) {
            // Bytes closer than a pixel share one mark; the next pixel's first byte is next.
            p.fillRect(box, fill);
            const Picos next = timeAt(x0 + 1);
            // Skips to the first byte that starts at or after the next pixel's time. This relies
            // on the bytes being ordered by start, and it keeps a zoomed-out frame's cost to the
            // width rather than the number of bytes.
            const auto it = std::partition_point(bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                bytes.begin() + static_cast<std::ptrdiff_t>(end),
                [next](const logic::UartByte& u) { return u.start < next; });
            i = static_cast<std::size_t>(it - bytes.begin());
            continue;
        }
        p.fillRect(box, fill);
        p.setPen(bad ? QColor(255, 200, 200) : QColor(200, 220, 255));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        QString text = ByteText(b.value);
        if (b.framingError)
            text += QStringLiteral(" Rahmenfehler");
        else if (b.parityError)
            text += QStringLiteral(" Parität");
        // Falls back from the text with its error word to the bare byte text, then to nothing,
        // keeping 4 pixels of margin.
        if (metrics.horizontalAdvance(text) > box.width() - 4)
            text = metrics.horizontalAdvance(ByteText(b.value)) <= box.width() - 4 ? ByteText(b.value) : QString();
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
        ++i;
    }
}

void LogicView::wheelEvent(QWheelEvent* event)
{
    // One notch is 120 in angleDelta; an event with less than that, as high-resolution wheels
    // send, gives 0 and is ignored. Forward notches zoom closer, because the exponent is -notches.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    zoom(std::pow(WheelStep, -notches), static_cast<int>(event->position().x()));
    event->accept();
}

void LogicView::mousePressEvent(QMouseEvent* event)
{
    // Presses over the lane names start neither a drag nor a cursor.
    if (event->position().x() < NameWidth)
        return;
    pressAt_ = event->position().toPoint();
    pressLeft_ = left_;
    dragged_ = false;
}

void LogicView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressAt_)
        return;
    const int dx = event->position().toPoint().x() - pressAt_->x();
    // A dead zone of 4 pixels comes before a press counts as a drag; once dragging, every movement
    // pans.
    if (std::abs(dx) < 4 && !dragged_)
        return;
    dragged_ = true;
    // The trace follows the hand.
    setView(pressLeft_ - static_cast<Picos>(std::llround(static_cast<double>(dx) * span_ / traceWidth())), span_);
    changed();
}

void LogicView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressAt_)
        return;
    // The cursor goes to the time at the press position, not at the release.
    const QPoint at = *pressAt_;
    pressAt_.reset();
    if (dragged_)
        return;
    // A click sets a cursor: the left button A, the right button B; the lane clicked on is
    // the one they measure.
    const Picos t = timeAt(at.x());
    if (event->button() == Qt::RightButton)
        cursorB = t;
    else
        cursorA = t;
    // A click on the axis or a serial row moves the cursor but keeps the measured lane.
    if (laneAt(at.y()) >= 0)
        cursorLane = laneAt(at.y());
    update();
    changed();
}

// `recorder_` is declared before both decoders, so it is already bound when they read the port
// format. `toChip_` decodes lane 2 and `toPc_` lane 1.
LogicWindow::LogicWindow(logic::Recorder& recorder, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , recorder_(recorder)
    , toChip_(2, recorder_.portFormat())
    , toPc_(1, recorder_.portFormat())
{
    setWindowTitle(QStringLiteral("Logikanalysator"));
    auto* layout = new QVBoxLayout(this);

    auto* recordRow = new QHBoxLayout;
    RecordButton = new QPushButton(QStringLiteral("Aufnahme"), this);
    RecordButton->setCheckable(true);
    recordRow->addWidget(RecordButton);
    AutoStop = new QCheckBox(QStringLiteral("Anhalten nach"), this);
    recordRow->addWidget(AutoStop);
    AutoStopSeconds = new QDoubleSpinBox(this);
    // From 1 ms to an hour; setRecording passes the value to the recorder in milliseconds.
    AutoStopSeconds->setRange(0.001, 3600);
    AutoStopSeconds->setDecimals(3);
    AutoStopSeconds->setValue(1);
    AutoStopSeconds->setSuffix(QStringLiteral(" s"));
    recordRow->addWidget(AutoStopSeconds);
    StatusLabel = new QLabel(this);
    recordRow->addWidget(StatusLabel, 1);
    SaveButton = new QPushButton(QStringLiteral("Speichern als VCD ..."), this);
    recordRow->addWidget(SaveButton);
    layout->addLayout(recordRow);

    auto* viewRow = new QHBoxLayout;
    ZoomInButton = new QPushButton(QStringLiteral("Vergrößern"), this);
    ZoomOutButton = new QPushButton(QStringLiteral("Verkleinern"), this);
    ZoomAllButton = new QPushButton(QStringLiteral("Alles"), this);
    viewRow->addWidget(ZoomInButton);
    viewRow->addWidget(ZoomOutButton);
    viewRow->addWidget(ZoomAllButton);
    SpanLabel = new QLabel(this);
    viewRow->addWidget(SpanLabel);
    viewRow->addStretch(1);
    viewRow->addWidget(new QLabel(QStringLiteral("Seriell:"), this));
    SerialBaud = new QComboBox(this);
    // Index 0, with data 0, means "follow the port's format"; refresh and serialChanged test for
    // index 0.
    SerialBaud->addItem(QStringLiteral("wie der Port"), 0);
    for (int rate : Rates)
        SerialBaud->addItem(QString::number(rate), rate);
    viewRow->addWidget(SerialBaud);
    SerialFormat = new QComboBox(this);
    for (const char* f : Formats)
        SerialFormat->addItem(QString::fromLatin1(f));
    viewRow->addWidget(SerialFormat);
    layout->addLayout(viewRow);

    View = new LogicView(this);
    // The view reads the recorder's own capture, so it sees new edges after each poll without
    // copying.
    View->setCapture(&recorder_.capture());
    View->setDecoders(&toChip_, &toPc_);
    layout->addWidget(View, 1);
    CursorLabel = new QLabel(this);
    CursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(CursorLabel);

    auto* goRow = new QHBoxLayout;
    PrevEdgeButton = new QPushButton(QStringLiteral("< Flanke"), this);
    NextEdgeButton = new QPushButton(QStringLiteral("Flanke >"), this);
    PrevByteButton = new QPushButton(QStringLiteral("< Byte"), this);
    NextByteButton = new QPushButton(QStringLiteral("Byte >"), this);
    for (auto* b : {PrevEdgeButton, NextEdgeButton, PrevByteButton, NextByteButton})
        goRow->addWidget(b);
    goRow->addSpacing(16);
    goRow->addWidget(new QLabel(QStringLiteral("Suchen:"), this));
    SearchEdit = new QLineEdit(this);
    SearchEdit->setPlaceholderText(QStringLiteral("Text auf PB1/PB2, Enter"));
    goRow->addWidget(SearchEdit);
    SearchLabel = new QLabel(this);
    goRow->addWidget(SearchLabel, 1);
    layout->addLayout(goRow);
    resize(980, 420);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setInterval(RefreshMs);
    connect(RefreshTimer, &QTimer::timeout, this, &LogicWindow::refresh);
    // The state, not the click: a screen reader toggles the button without clicking it.
    connect(RecordButton, &QPushButton::toggled, this, &LogicWindow::setRecording);
    connect(SaveButton, &QPushButton::clicked, this, &LogicWindow::saveClicked);
    // Both zoom buttons zoom around the middle of the traces.
    connect(ZoomInButton, &QPushButton::clicked, this,
        [this] { View->zoom(1 / ButtonStep, LogicView::NameWidth + View->traceWidth() / 2); });
    connect(ZoomOutButton, &QPushButton::clicked, this,
        [this] { View->zoom(ButtonStep, LogicView::NameWidth + View->traceWidth() / 2); });
    connect(ZoomAllButton, &QPushButton::clicked, this, [this] {
        // Cleared here because zoomAll does not call `onChanged`.
        follow_ = false;
        View->zoomAll();
        showCursors();
    });
    connect(PrevEdgeButton, &QPushButton::clicked, this, [this] { jumpToEdge(false); });
    connect(NextEdgeButton, &QPushButton::clicked, this, [this] { jumpToEdge(true); });
    connect(PrevByteButton, &QPushButton::clicked, this, [this] { jumpToByte(false); });
    connect(NextByteButton, &QPushButton::clicked, this, [this] { jumpToByte(true); });
    connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { findText(SearchEdit->text()); });
    connect(SerialBaud, &QComboBox::currentIndexChanged, this, &LogicWindow::serialChanged);
    connect(SerialFormat, &QComboBox::currentIndexChanged, this, &LogicWindow::serialChanged);
    // Any zoom, pan or click by the user stops following, so the next refresh does not pull the
    // view away.
    View->onChanged = [this] {
        follow_ = false;
        showCursors();
    };

    chooseFile = [this]() -> std::optional<QString> {
        const QString file = QFileDialog::getSaveFileName(
            this, QStringLiteral("Speichern als VCD"), QStringLiteral("aufnahme.vcd"), QStringLiteral("VCD (*.vcd)"));
        // A cancelled dialog returns an empty name, which becomes "nothing".
        if (file.isEmpty())
            return std::nullopt;
        return file;
    };
    reportError = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    // serialChanged sets the decoders' format and refreshes; the labels are filled before the
    // first tick.
    serialChanged();
    showStatus();
    showCursors();
}

LogicWindow::~LogicWindow() = default;

void LogicWindow::showAndRaise()
{
    // Placed only the first time; later calls keep wherever the user moved the window.
    if (!placed_ && parentWidget()) {
        placed_ = true;
        // Below the window that opened it, and whole on the screen: over the others rather
        // than with its buttons out of reach.
        const QWidget* opener = parentWidget()->window();
        // The frame's extra size (title bar and borders) is added so that FitOnScreen fits the
        // whole outer window, then removed again for the client size.
        const QSize frame = opener->frameGeometry().size() - opener->geometry().size();
        QRect wanted(opener->frameGeometry().bottomLeft() + QPoint(0, 10), size() + frame);
        if (const QScreen* screen = opener->screen())
            wanted = FitOnScreen(wanted, screen->availableGeometry());
        move(wanted.topLeft());
        resize(wanted.size() - frame);
    }
    show();
    raise();
    activateWindow();
}

void LogicWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only while the window is visible; the immediate refresh avoids a stale
    // picture until the first tick.
    RefreshTimer->start();
    refresh();
}

void LogicWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The recording goes on; only the picture rests.
    RefreshTimer->stop();
}

void LogicWindow::refresh()
{
    // Polled first, so the decoders and the view see the newest edges.
    recorder_.poll();
    // While following the port, the decoders take its current format on every frame, and the
    // tooltip shows it.
    if (SerialBaud->currentIndex() == 0) {
        const auto port = recorder_.portFormat();
        toChip_.setFormat(port);
        toPc_.setFormat(port);
        SerialFormat->setToolTip(FormatText(port));
    }
    toChip_.update(recorder_.capture());
    toPc_.update(recorder_.capture());
    const auto& c = recorder_.capture();
    if (follow_ && !c.empty()) {
        // The newest edges near the right edge, once there is more than the span to show:
        // a program that sends now and then would otherwise show flat lines most of the time.
        const Picos span = View->span();
        // FollowRight's time becomes the right edge, but the left edge never goes before the first
        // edge, so a short capture is shown from its start.
        View->setView(std::max(c.firstTime(), logic::FollowRight(c, span) - span), span);
    }
    {
        // The button mirrors the recorder, for example after an automatic stop. Blocking its
        // signals keeps that from calling setRecording back.
        const QSignalBlocker quiet(RecordButton);
        RecordButton->setChecked(recorder_.running());
    }
    showStatus();
    View->update();
}

void LogicWindow::setRecording(bool on)
{
    // A toggle to the state the recorder is already in does nothing.
    if (on == recorder_.running())
        return;
    if (on) {
        // Seconds become milliseconds; 0 when the automatic stop is off. A new recording clears
        // both cursors and follows again.
        recorder_.start(AutoStop->isChecked() ? AutoStopSeconds->value() * 1000 : 0);
        follow_ = true;
        View->cursorA.reset();
        View->cursorB.reset();
    } else {
        recorder_.stop();
    }
    refresh();
    showCursors();
}

bool LogicWindow::saveVcd(const QString& path)
{
    // Polled first so that the file holds the newest edges; an empty error string means success.
    recorder_.poll();
    const std::string error = logic::WriteVcd(recorder_.capture(), path.toStdString(), std::time(nullptr));
    if (error.empty())
        return true;
    if (reportError)
        reportError(QString::fromStdString(error));
    return false;
}

void LogicWindow::saveClicked()
{
    // An empty capture is reported without asking for a file.
    if (recorder_.capture().empty()) {
        if (reportError)
            reportError(QStringLiteral("Es gibt noch keine Aufnahme zum Speichern."));
        return;
    }
    if (const auto file = chooseFile ? chooseFile() : std::nullopt)
        saveVcd(*file);
}

Picos LogicWindow::reference() const
{
    // Cursor A when it is set, otherwise the middle of the view.
    return View->cursorA ? *View->cursorA : View->left() + View->span() / 2;
}

void LogicWindow::showPlace(Picos start, Picos end, Picos widest)
{
    follow_ = false;
    // The span is the current one, at most `widest`, but at least 5/4 of the place. Example: a 1
    // ms byte with widest 16 ms and a current span of 100 ms gives 16 ms, centred on the byte. A
    // single edge (start equal to end) keeps the current span.
    Picos span = std::min(View->span(), widest);
    span = std::max(span, (end - start) * 5 / 4);
    View->setView((start + end) / 2 - span / 2, span);
    View->cursorA = start;
    showCursors();
    showStatus();
}

bool LogicWindow::jumpToEdge(bool forward)
{
    const auto& c = recorder_.capture();
    const int lane = View->cursorLane;
    // Searches the cursors' lane; on success the edge is centred at the current span.
    const auto t = forward ? logic::NextEdge(c, lane, reference()) : logic::PreviousEdge(c, lane, reference());
    SearchLabel->setText(t ? QString()
                           : QStringLiteral("keine Flanke auf %1 %2")
                                 .arg(QString::fromLatin1(logic::LaneName(lane)),
                                     forward ? QStringLiteral("danach") : QStringLiteral("davor")));
    if (t)
        showPlace(*t, *t, View->span());
    return t.has_value();
}

bool LogicWindow::jumpToByte(bool forward)
{
    // The PB2 decoder only when the cursors' lane is lane 2; every other lane uses PB1.
    const logic::UartTrace& trace = View->cursorLane == toChip_.lane() ? toChip_ : toPc_;
    const auto* b = forward ? logic::NextByte(trace, reference()) : logic::PreviousByte(trace, reference());
    SearchLabel->setText(b ? QString()
                           : QStringLiteral("kein Byte auf PB%1 %2")
                                 .arg(trace.lane())
                                 .arg(forward ? QStringLiteral("danach") : QStringLiteral("davor")));
    if (b)
        showPlace(b->start, b->end, ReadableBytes * (b->end - b->start));
    return b != nullptr;
}

bool LogicWindow::findText(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // Searches the PB1 decoder and then the PB2 decoder from the reference time. Empty text that
    // finds nothing clears the message.
    const auto m = logic::FindText({&toPc_, &toChip_}, std::string_view(bytes.constData(), bytes.size()), reference());
    if (!m) {
        SearchLabel->setText(text.isEmpty() ? QString() : QStringLiteral("\"%1\" nicht gefunden").arg(text));
        return false;
    }
    SearchLabel->setText(QStringLiteral("auf PB%1").arg(m->trace->lane()));
    // The average time per character; the max with 1 avoids dividing by zero. Example: 3
    // characters over 3 ms give 1 ms, so the view is at most 16 ms wide.
    const Picos perByte = (m->end - m->start) / std::max<qsizetype>(1, bytes.size());
    View->cursorLane = m->trace->lane();
    showPlace(m->start, m->end, ReadableBytes * perByte);
    // Cursor A at the start (set by showPlace) and B at the end, so Δt shows how long the match
    // took.
    View->cursorB = m->end;
    showCursors();
    return true;
}

void LogicWindow::serialChanged()
{
    const bool port = SerialBaud->currentIndex() == 0;
    SerialFormat->setEnabled(!port);
    logic::UartFormat f = recorder_.portFormat();
    // Starts from the port's format, so only these fields change. Example: "8E1" gives 8 data
    // bits, parity 'E' and stopBits10 10.
    if (!port) {
        const QString text = SerialFormat->currentText();
        f.baud = SerialBaud->currentData().toInt();
        f.dataBits = text.at(0).digitValue();
        f.parity = text.at(1).toLatin1();
        f.stopBits10 = text.at(2).digitValue() * 10;
    }
    toChip_.setFormat(f);
    toPc_.setFormat(f);
    refresh();
}

void LogicWindow::showStatus()
{
    const auto& c = recorder_.capture();
    const QLocale locale;
    QString text;
    if (c.empty()) {
        text = QStringLiteral("Keine Aufnahme");
    } else {
        // The count of edges and the time from firstTime to endTime, while the recording runs or
        // after it.
        text = QStringLiteral("%1 %2 Flanken, %3")
                   .arg(recorder_.running() ? QStringLiteral("Aufnahme läuft:") : QStringLiteral("Aufgenommen:"))
                   .arg(locale.toString(static_cast<qulonglong>(c.size())))
                   .arg(timeText(static_cast<double>(c.endTime() - c.firstTime()), locale));
        // Edges were dropped at the capture's limit; the limit is shown in MiB (bytes shifted
        // right by 20).
        if (c.dropped() > 0)
            text += QStringLiteral("; %1 älteste Flanken verworfen (Grenze %2 MiB)")
                        .arg(locale.toString(static_cast<qulonglong>(c.dropped())))
                        .arg(c.maxBytes() >> 20);
    }
    StatusLabel->setText(text);
    SpanLabel->setText(QStringLiteral("Ansicht: ") + timeText(static_cast<double>(View->span()), locale));
}

void LogicWindow::showCursors()
{
    const QLocale locale;
    const auto& c = recorder_.capture();
    // For example "PB0=1 PB1=0 …": each lane's level at t, taken from bit n of `levelsAt`.
    const auto levels = [&](Picos t) {
        QStringList parts;
        const std::uint8_t l = c.levelsAt(t);
        for (int lane = 0; lane < logic::Lanes; ++lane)
            parts << QStringLiteral("%1=%2").arg(QString::fromLatin1(logic::LaneName(lane))).arg((l >> lane) & 1);
        return parts.join(QChar(' '));
    };
    QStringList lines;
    if (View->cursorA && !c.empty())
        lines << QStringLiteral("A: %1   %2")
                     .arg(
                         timeText(static_cast<double>(*View->cursorA - c.startTime()), locale), levels(*View->cursorA));
    if (View->cursorB && !c.empty())
        lines << QStringLiteral("B: %1   %2")
                     .arg(
                         timeText(static_cast<double>(*View->cursorB - c.startTime()), locale), levels(*View->cursorB));
    if (View->cursorA && View->cursorB && !c.empty()) {
        QString line = QStringLiteral("\u0394t = %1")
                           .arg(timeText(static_cast<double>(std::llabs(*View->cursorB - *View->cursorA)), locale));
        // Measured on the cursors' lane between A and B. Times are in picoseconds, so 1e12 /
        // period gives hertz: a period of 1e9 ps shows 1000 Hz. The duty is a fraction, shown as a
        // percentage.
        const auto m = logic::MeasureLane(c, View->cursorLane, *View->cursorA, *View->cursorB);
        const QString lane = QString::fromLatin1(logic::LaneName(View->cursorLane));
        if (m.periods > 0)
            line += QStringLiteral("   %1: Periode %2, Frequenz %3 Hz, Tastgrad %4 %")
                        .arg(lane, timeText(m.periodPs, locale), locale.toString(1e12 / m.periodPs, 'f', 2),
                            locale.toString(m.duty * 100, 'f', 1));
        else
            line += QStringLiteral("   %1: keine ganze Periode zwischen den Cursorn").arg(lane);
        lines << line;
    }
    // With no cursor set, the label explains the mouse instead.
    if (lines.isEmpty())
        lines << QStringLiteral(
            "Linksklick setzt Cursor A, Rechtsklick Cursor B; Ziehen verschiebt, das Mausrad zoomt.");
    CursorLabel->setText(lines.join(QChar('\n')));
}

QString LogicWindow::timeText(double picos, const QLocale& locale)
{
    // Seconds from 1e12 ps, milliseconds from 1e9 ps, microseconds below that, even under 1 µs.
    // The unit is chosen by the absolute value, so the sign is kept.
    const double a = std::abs(picos);
    const auto text = [&](double value, const char* unit) {
        return locale.toString(value, 'f', QLocale::FloatingPointShortest) + QChar(' ') + QString::fromUtf8(unit);
    };
    // Rounding to six decimals of the unit hides floating noise before the shortest form is
    // written. Example: 1.5e9 ps gives "1,5 ms" in a German locale.
    const auto round = [](double v) { return std::round(v * 1e6) / 1e6; };
    if (a >= 1e12)
        return text(round(picos / 1e12), "s");
    if (a >= 1e9)
        return text(round(picos / 1e9), "ms");
    return text(round(picos / 1e6), "µs");
}

} // namespace korvalin
