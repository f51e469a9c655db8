/*
 * A Qt window over a MonitorSession: a table of received and sent lines, a plotter tab, a send
 * line with history and hex input, file sending and recording. StreamModel exposes the session's
 * ring to the table but shows only as many rows as its last refresh counted. A 50 ms timer drives
 * poll. poll drains the port when no other reader does, sends the next piece of a file, lets the
 * session tick, refreshes the model and status texts, and redraws the plot. The constructor's
 * connections carry each widget change straight into the public fields of the session, model or
 * plot.
 */
#include "monitor/monitorwindow.h"

#include "monitor/plotview.h"
#include "serial/rscom.h"
#include "storage/filewriter.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvalin::monitor {

StreamModel::StreamModel(const LineRing& ring, QObject* parent)
    : QAbstractListModel(parent)
    , ring_(ring)
{
}

int StreamModel::rowCount(const QModelIndex& parent) const
{
    // Rows come from shown_, not from the ring, so the view learns of new lines only when refresh
    // signals them.
    return parent.isValid() ? 0 : shown_;
}

QString StreamModel::rowText(int row) const
{
    const StreamLine& line = ring_.at(static_cast<std::size_t>(row));
    QString text;
    if (absolute_)
        text += QString::fromStdString(FormatTimeOfDay(line.time + timeOfDayOffset)) + QLatin1Char(' ');
    if (relative_)
        text += QStringLiteral("%1 ms ").arg(QStringLiteral("+%1").arg(line.sincePrevious, 0, 'f', 0), 7);
    text += line.direction == Direction::Sent ? QStringLiteral(">> ") : QStringLiteral("<< ");
    // The row shows text, hex or both side by side. Both helpers produce only ASCII, so the
    // Latin-1 conversion loses nothing.
    if (show_ != Show::Hex)
        text += QString::fromLatin1(VisibleText(line.bytes));
    if (show_ == Show::Both)
        text += QStringLiteral("   | ");
    if (show_ != Show::Text)
        text += QString::fromLatin1(HexText(line.bytes));
    return text;
}

QVariant StreamModel::data(const QModelIndex& index, int role) const
{
    // The ring's own size is checked as well, because shown_ changes only on refresh.
    if (!index.isValid() || index.row() >= shown_ || static_cast<std::size_t>(index.row()) >= ring_.size())
        return {};
    if (role == Qt::DisplayRole)
        return rowText(index.row());
    if (role == Qt::ForegroundRole)
        return ring_.at(static_cast<std::size_t>(index.row())).direction == Direction::Sent ? QColor(0, 90, 200)
                                                                                            : QColor(Qt::black);
    // The highlight matches against the whole displayed row, time stamps and direction marker
    // included, ignoring case.
    if (role == Qt::BackgroundRole && !search_.isEmpty() && rowText(index.row()).contains(search_, Qt::CaseInsensitive))
        return QColor(255, 240, 120);
    return {};
}

void StreamModel::refresh()
{
    const int size = static_cast<int>(ring_.size());
    // When lines drop off the front, every index shifts even if the count stays the same. A full
    // ring that takes one more line keeps its size but raises dropped(). Clearing resets dropped()
    // and shrinks the ring. Either case needs a full reset instead of inserted rows.
    if (ring_.dropped() != dropped_ || size < shown_) {
        // The oldest lines went: every row moved up.
        beginResetModel();
        dropped_ = ring_.dropped();
        shown_ = size;
        endResetModel();
    } else if (size > shown_) {
        // The ring only grew at the end, so announcing the new rows is enough.
        beginInsertRows({}, shown_, size - 1);
        shown_ = size;
        endInsertRows();
    }
}

void StreamModel::setShow(Show show)
{
    show_ = show;
    // Every shown row is repainted; with no rows there is nothing to signal.
    if (shown_ > 0)
        Q_EMIT dataChanged(index(0), index(shown_ - 1));
}

void StreamModel::setTimes(bool absolute, bool relative)
{
    absolute_ = absolute;
    relative_ = relative;
    if (shown_ > 0)
        Q_EMIT dataChanged(index(0), index(shown_ - 1));
}

void StreamModel::setSearch(const QString& text)
{
    search_ = text;
    if (shown_ > 0)
        Q_EMIT dataChanged(index(0), index(shown_ - 1));
}

MonitorWindow::MonitorWindow(Rscom& com, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , session_(com)
    , com_(com)
{
    setWindowTitle(QStringLiteral("Serieller Monitor"));
    auto* top = new QVBoxLayout(this);

    auto* viewRow = new QHBoxLayout;
    ShowSel = new QComboBox(this);
    ShowSel->addItems({QStringLiteral("Text"), QStringLiteral("Hex"), QStringLiteral("Text und Hex")});
    LineEndSel = new QComboBox(this);
    // The item order matches LineEnd, which the index is cast to. Only the last item, Pause,
    // enables the gap spin box.
    LineEndSel->addItems(
        {QStringLiteral("LF"), QStringLiteral("CR"), QStringLiteral("CR+LF"), QStringLiteral("Pause")});
    GapMs = new QSpinBox(this);
    GapMs->setRange(1, 10000);
    // It starts at the splitter's own default of 100 ms, since the splitter is updated only when
    // the value changes.
    GapMs->setValue(100);
    GapMs->setSuffix(QStringLiteral(" ms"));
    GapMs->setEnabled(false);
    AbsTime = new QCheckBox(QStringLiteral("Uhrzeit"), this);
    AbsTime->setChecked(true);
    RelTime = new QCheckBox(QStringLiteral("Abstand"), this);
    RelTime->setChecked(true);
    PauseView = new QCheckBox(QStringLiteral("Anhalten"), this);
    ClearButton = new QPushButton(QStringLiteral("Leeren"), this);
    SearchEdit = new QLineEdit(this);
    SearchEdit->setPlaceholderText(QStringLiteral("Suchen"));
    viewRow->addWidget(new QLabel(QStringLiteral("Anzeige:"), this));
    viewRow->addWidget(ShowSel);
    viewRow->addWidget(new QLabel(QStringLiteral("Zeilenende:"), this));
    viewRow->addWidget(LineEndSel);
    viewRow->addWidget(GapMs);
    viewRow->addWidget(AbsTime);
    viewRow->addWidget(RelTime);
    viewRow->addWidget(PauseView);
    viewRow->addWidget(ClearButton);
    viewRow->addWidget(SearchEdit, 1);
    top->addLayout(viewRow);

    Tabs = new QTabWidget(this);
    // A table of one column, not a list: a list view lays out every row again when rows come,
    // which at a million lines costs more than receiving them; fixed row heights cost nothing.
    StreamView = new QTableView(this);
    StreamView->setFont(QFont(QStringLiteral("Monospace")));
    StreamView->setShowGrid(false);
    StreamView->setWordWrap(false);
    StreamView->setSelectionBehavior(QAbstractItemView::SelectRows);
    StreamView->setSelectionMode(QAbstractItemView::SingleSelection);
    StreamView->horizontalHeader()->hide();
    StreamView->horizontalHeader()->setStretchLastSection(true);
    StreamView->verticalHeader()->hide();
    StreamView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StreamView->verticalHeader()->setDefaultSectionSize(StreamView->fontMetrics().height() + 2);
    model_ = new StreamModel(session_.ring, this);
    // The offset is copied once here; the model keeps its own copy from then on.
    model_->timeOfDayOffset = session_.timeOfDayOffset;
    StreamView->setModel(model_);
    Tabs->addTab(StreamView, QStringLiteral("Datenstrom"));

    auto* plotPage = new QWidget(this);
    auto* plotLayout = new QVBoxLayout(plotPage);
    auto* plotRow = new QHBoxLayout;
    XAxisSel = new QComboBox(plotPage);
    XAxisSel->addItems({QStringLiteral("x: Nummer"), QStringLiteral("x: Zeit")});
    AutoY = new QCheckBox(QStringLiteral("y automatisch"), plotPage);
    AutoY->setChecked(true);
    YMin = new QDoubleSpinBox(plotPage);
    YMax = new QDoubleSpinBox(plotPage);
    for (auto* box : {YMin, YMax}) {
        box->setRange(-1e9, 1e9);
        box->setEnabled(false);
    }
    // Both limits stay disabled while automatic y is checked.
    YMax->setValue(1023);
    PausePlot = new QCheckBox(QStringLiteral("Anhalten"), plotPage);
    ResetZoom = new QPushButton(QStringLiteral("Alles"), plotPage);
    SaveCsv = new QPushButton(QStringLiteral("Als CSV speichern ..."), plotPage);
    SavePng = new QPushButton(QStringLiteral("Als Bild speichern ..."), plotPage);
    plotRow->addWidget(XAxisSel);
    plotRow->addWidget(AutoY);
    plotRow->addWidget(YMin);
    plotRow->addWidget(YMax);
    plotRow->addWidget(PausePlot);
    plotRow->addWidget(ResetZoom);
    plotRow->addStretch(1);
    plotRow->addWidget(SaveCsv);
    plotRow->addWidget(SavePng);
    plotLayout->addLayout(plotRow);
    Plot = new PlotView(session_.plot, plotPage);
    plotLayout->addWidget(Plot, 1);
    Tabs->addTab(plotPage, QStringLiteral("Plotter"));
    top->addWidget(Tabs, 1);

    StatusLabel = new QLabel(this);
    top->addWidget(StatusLabel);

    auto* sendRow = new QHBoxLayout;
    SendEdit = new QLineEdit(this);
    // Lets eventFilter take the up and down keys for the send history.
    SendEdit->installEventFilter(this);
    EndingSel = new QComboBox(this);
    EndingSel->addItems(
        {QStringLiteral("kein Ende"), QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CR+LF")});
    // The item order matches SendEnding, which sendLine casts the index to; index 2 is LF.
    EndingSel->setCurrentIndex(2);
    HexSend = new QCheckBox(QStringLiteral("Hex"), this);
    SendButton = new QPushButton(QStringLiteral("Senden"), this);
    SendFileButton = new QPushButton(QStringLiteral("Datei senden ..."), this);
    SendProgress = new QProgressBar(this);
    SendProgress->setVisible(false);
    CancelSend = new QPushButton(QStringLiteral("Abbrechen"), this);
    CancelSend->setVisible(false);
    sendRow->addWidget(SendEdit, 1);
    sendRow->addWidget(EndingSel);
    sendRow->addWidget(HexSend);
    sendRow->addWidget(SendButton);
    sendRow->addWidget(SendFileButton);
    sendRow->addWidget(SendProgress);
    sendRow->addWidget(CancelSend);
    top->addLayout(sendRow);
    SendError = new QLabel(this);
    SendError->setStyleSheet(QStringLiteral("color: #c00000"));
    SendError->setVisible(false);
    top->addWidget(SendError);

    auto* recordRow = new QHBoxLayout;
    RecordButton = new QPushButton(QStringLiteral("Aufzeichnen ..."), this);
    RecordButton->setCheckable(true);
    RecordSent = new QCheckBox(QStringLiteral("Gesendetes mitschreiben"), this);
    RecordLabel = new QLabel(this);
    recordRow->addWidget(RecordButton);
    recordRow->addWidget(RecordSent);
    recordRow->addWidget(RecordLabel, 1);
    top->addLayout(recordRow);

    // The index is cast to Show, so the items must stay in the enum's order.
    connect(ShowSel, &QComboBox::currentIndexChanged, this,
        [this](int i) { model_->setShow(static_cast<StreamModel::Show>(i)); });
    connect(LineEndSel, &QComboBox::currentIndexChanged, this, [this](int i) {
        session_.splitter.mode = static_cast<LineEnd>(i);
        GapMs->setEnabled(i == static_cast<int>(LineEnd::Gap));
    });
    connect(GapMs, &QSpinBox::valueChanged, this, [this](int ms) { session_.splitter.gapMs = ms; });
    auto times = [this](bool) { model_->setTimes(AbsTime->isChecked(), RelTime->isChecked()); };
    connect(AbsTime, &QCheckBox::toggled, this, times);
    connect(RelTime, &QCheckBox::toggled, this, times);
    connect(ClearButton, &QPushButton::clicked, this, [this] {
        session_.ring.clear();
        // The model is refreshed at once, so the view drops its rows even while it is paused.
        model_->refresh();
    });
    // Typing highlights matching rows; Return jumps to the next match.
    connect(SearchEdit, &QLineEdit::textChanged, model_, &StreamModel::setSearch);
    connect(SearchEdit, &QLineEdit::returnPressed, this, &MonitorWindow::findNext);
    connect(SendEdit, &QLineEdit::returnPressed, this, &MonitorWindow::sendLine);
    connect(SendButton, &QPushButton::clicked, this, &MonitorWindow::sendLine);
    connect(SendFileButton, &QPushButton::clicked, this, &MonitorWindow::sendFile);
    connect(CancelSend, &QPushButton::clicked, this, &MonitorWindow::stopFile);
    connect(RecordButton, &QPushButton::toggled, this, &MonitorWindow::recordToggled);
    connect(RecordSent, &QCheckBox::toggled, this, [this](bool on) { session_.recording.withSent = on; });
    connect(XAxisSel, &QComboBox::currentIndexChanged, this, [this](int i) {
        Plot->byTime = i == 1;
        Plot->resetView();
    });
    connect(AutoY, &QCheckBox::toggled, this, [this](bool on) {
        Plot->autoY = on;
        YMin->setEnabled(!on);
        YMax->setEnabled(!on);
        Plot->update();
    });
    auto limits = [this](double) {
        Plot->yMin = YMin->value();
        Plot->yMax = YMax->value();
        Plot->update();
    };
    connect(YMin, &QDoubleSpinBox::valueChanged, this, limits);
    connect(YMax, &QDoubleSpinBox::valueChanged, this, limits);
    connect(PausePlot, &QCheckBox::toggled, this, [this](bool on) { session_.plotPaused = on; });
    connect(ResetZoom, &QPushButton::clicked, Plot, &PlotView::resetView);
    connect(SaveCsv, &QPushButton::clicked, this, &MonitorWindow::saveCsv);
    connect(SavePng, &QPushButton::clicked, this, &MonitorWindow::savePng);

    session_.onRecordingFailed = [this](const std::string& why) {
        // The blocker stops unchecking from calling recordToggled, which would stop the recording
        // again and replace the failure text.
        const QSignalBlocker quiet(RecordButton);
        RecordButton->setChecked(false);
        RecordLabel->setText(QString::fromStdString(why));
        showError(QString::fromStdString(why));
    };

    timer_ = new QTimer(this);
    // poll also uses this interval to size the pieces of a file it sends.
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &MonitorWindow::poll);
    timer_->start();
    resize(820, 560);
}

MonitorWindow::~MonitorWindow()
{
    // The callback captures this; clearing it first means no later session call can reach the
    // window while it is being torn down.
    session_.onRecordingFailed = nullptr;
}

void MonitorWindow::showAndRaise()
{
    // Fully on the screen of the main window.
    if (!isVisible()) {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect free = screen->availableGeometry();
            // Placement happens only on first showing. The size shrinks to the free area, and the
            // window is placed at the parent's top right.
            resize(std::min(width(), free.width()), std::min(height(), free.height()));
            QPoint at = parentWidget() ? parentWidget()->frameGeometry().topRight() : free.topLeft();
            // The position is clamped so the whole frame fits. With a free area 1920 wide from x 0
            // and an 820-wide frame, x 1800 becomes 1099.
            at.setX(std::clamp(at.x(), free.left(), free.right() - frameGeometry().width()));
            at.setY(std::clamp(at.y(), free.top(), free.bottom() - frameGeometry().height()));
            move(at);
        }
    }
    show();
    // The window is raised and activated every time, so calling this for an open window brings it
    // to the front.
    raise();
    activateWindow();
}

void MonitorWindow::poll()
{
    // The session drains the port only when otherReader() reports none; otherwise that reader
    // takes the bytes and the tap still sees them.
    if (!otherReader())
        session_.drainPort();
    // A file goes out at the line's pace: what fits into one round of the timer.
    if (!fileBytes_.isEmpty()) {
        // The frame time has a floor of 0.001, so the division below never divides by zero.
        const double frameMillis_ = std::max(0.001, com_.frameMillis());
        // Bytes per round are the timer interval divided by the frame time, at least one. With 50
        // ms and 1 ms per frame, 50 bytes go out each round.
        const qsizetype chunk = std::max<qsizetype>(1, static_cast<qsizetype>(timer_->interval() / frameMillis_));
        const qsizetype n = std::min(chunk, fileBytes_.size() - fileSent_);
        // A refused byte aborts the whole file; bytes before it in this piece have already gone
        // out.
        if (!session_.send(std::string_view(fileBytes_.constData() + fileSent_, static_cast<std::size_t>(n)))) {
            showError(QStringLiteral("Die Datei konnte nicht gesendet werden: der Port ist nicht offen."));
            stopFile();
        } else {
            fileSent_ += n;
            // Progress runs from 0 to 1000, the range sendFile set: 250 of 1000 bytes shows as
            // 250.
            SendProgress->setValue(static_cast<int>(fileSent_ * 1000 / std::max<qsizetype>(1, fileBytes_.size())));
            if (fileSent_ >= fileBytes_.size())
                stopFile();
        }
    }
    // tick comes before the refresh, so lines it closes by their gap appear in this round.
    session_.tick();
    // While the view is paused the model is not refreshed, so its rows stay fixed even as the ring
    // keeps changing.
    if (!PauseView->isChecked()) {
        const int before = model_->rowCount();
        model_->refresh();
        // The view scrolls only when the row count changed, so quiet rounds leave the scroll
        // position alone.
        if (model_->rowCount() != before)
            StreamView->scrollToBottom();
    }
    QString status = QStringLiteral("%1 Zeilen, %2 Bytes empfangen, %3 gesendet")
                         .arg(session_.ring.size())
                         .arg(session_.receivedBytes())
                         .arg(session_.sentBytes());
    if (session_.ring.dropped() > 0)
        status += QStringLiteral("; %1 älteste Zeilen verworfen (höchstens %2 Zeilen)")
                      .arg(session_.ring.dropped())
                      .arg(session_.ring.capacity());
    if (PauseView->isChecked())
        status += QStringLiteral("; angehalten");
    StatusLabel->setText(status);
    if (session_.recording.active())
        RecordLabel->setText(QStringLiteral("%1 Bytes geschrieben").arg(session_.recording.written()));
    // The plot repaints only when its tab (index 1) is shown, it is not paused, and new samples
    // arrived since the last repaint.
    if (Tabs->currentIndex() == 1 && !PausePlot->isChecked() && session_.plot.samples() != plottedSamples_) {
        plottedSamples_ = session_.plot.samples();
        Plot->update();
    }
}

bool MonitorWindow::sendLine()
{
    const QString text = SendEdit->text();
    std::string bytes;
    // Hex input is sent exactly as parsed, without the ending from the selector.
    if (HexSend->isChecked()) {
        std::string error;
        const auto parsed = ParseHexBytes(text.toStdString(), &error);
        if (!parsed) {
            showError(QString::fromStdString(error));
            return false;
        }
        bytes = *parsed;
    } else {
        bytes = WithEnding(text.toLatin1().toStdString(), static_cast<SendEnding>(EndingSel->currentIndex()));
    }
    // An earlier error is hidden once the input has been parsed.
    SendError->setVisible(false);
    if (!session_.send(bytes)) {
        showError(QStringLiteral("Nicht gesendet: der Port ist nicht offen."));
        return false;
    }
    // The history stores the text as typed, not the bytes, and only after the port took them. On
    // failure the text stays in the edit line.
    history_.add(text.toStdString());
    SendEdit->clear();
    return true;
}

void MonitorWindow::findNext()
{
    const QString needle = SearchEdit->text();
    if (needle.isEmpty())
        return;
    const int rows = model_->rowCount();
    // The search starts after the current row and wraps around: with 10 rows and row 8 current, it
    // tries 9, 0, 1 and so on, and row 8 last.
    const int from = StreamView->currentIndex().isValid() ? StreamView->currentIndex().row() + 1 : 0;
    for (int k = 0; k < rows; ++k) {
        const int row = (from + k) % rows;
        // The search matches the displayed text, times and markers included, just as the highlight
        // does.
        if (model_->rowText(row).contains(needle, Qt::CaseInsensitive)) {
            StreamView->setCurrentIndex(model_->index(row));
            StreamView->scrollTo(model_->index(row));
            return;
        }
    }
}

bool MonitorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == SendEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            SendEdit->setText(QString::fromStdString(key == Qt::Key_Up ? history_.up() : history_.down()));
            // The key is consumed, so the line edit does not also handle it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MonitorWindow::recordToggled(bool on)
{
    if (!on) {
        session_.recording.stop();
        RecordLabel->setText(QStringLiteral("Aufzeichnung beendet"));
        return;
    }
    QString filter;
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Aufzeichnen"), QString(),
        QStringLiteral("Text mit Zeitstempeln (*.txt);;Rohdaten (*.bin)"), &filter);
    if (name.isEmpty()) {
        // The dialog was cancelled. The button is unchecked without its signal, which would call
        // this method again with false.
        const QSignalBlocker quiet(RecordButton);
        RecordButton->setChecked(false);
        return;
    }
    // The format follows the filter the user picked, not the file's extension.
    session_.recording.format
        = filter.startsWith(QStringLiteral("Roh")) ? Recording::Format::Raw : Recording::Format::Text;
    session_.recording.withSent = RecordSent->isChecked();
    session_.recording.timeOfDayOffset = session_.timeOfDayOffset;
    if (!session_.recording.start(name.toStdString(), 0)) {
        // The button is unchecked silently as above, then the recording's reason is shown.
        const QSignalBlocker quiet(RecordButton);
        RecordButton->setChecked(false);
        showError(QString::fromStdString(session_.recording.failure()));
        return;
    }
    RecordLabel->setText(QStringLiteral("Aufzeichnung in %1").arg(name));
}

void MonitorWindow::sendFile()
{
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Datei senden"));
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        showError(QStringLiteral("%1: %2").arg(name, file.errorString()));
        return;
    }
    // The whole file is read into memory; poll sends it piece by piece from fileSent_.
    fileBytes_ = file.readAll();
    fileSent_ = 0;
    SendProgress->setRange(0, 1000);
    SendProgress->setValue(0);
    SendProgress->setVisible(true);
    CancelSend->setVisible(true);
    // The button stays disabled until stopFile, so a second file cannot start while one is being
    // sent.
    SendFileButton->setEnabled(false);
}

void MonitorWindow::stopFile()
{
    // Clearing the bytes is what stops poll from sending. This runs on completion, on cancel and
    // when the port refuses a byte.
    fileBytes_.clear();
    fileSent_ = 0;
    SendProgress->setVisible(false);
    CancelSend->setVisible(false);
    SendFileButton->setEnabled(true);
}

void MonitorWindow::saveCsv()
{
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Als CSV speichern"), QStringLiteral("plotter.csv"), QStringLiteral("CSV (*.csv)"));
    if (name.isEmpty())
        return;
    const std::string csv = session_.plot.toCsv();
    if (const auto result = WriteFileSafely(name.toStdString(), csv.data(), csv.size()); !result)
        showError(QString::fromStdString(result.error));
}

void MonitorWindow::savePng()
{
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Als Bild speichern"), QStringLiteral("plotter.png"), QStringLiteral("PNG (*.png)"));
    if (name.isEmpty())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    // The widget is grabbed as it appears on screen and encoded as PNG in memory, so the file is
    // written only through the safe writer.
    buffer.open(QIODevice::WriteOnly);
    Plot->grab().save(&buffer, "PNG");
    if (const auto result = WriteFileSafely(name.toStdString(), png.constData(), static_cast<std::size_t>(png.size()));
        !result)
        showError(QString::fromStdString(result.error));
}

void MonitorWindow::showError(const QString& text)
{
    // All of the window's errors share the red label below the send row; sendLine hides it again
    // once a line parses.
    SendError->setText(text);
    SendError->setVisible(true);
}

} // namespace korvalin::monitor
