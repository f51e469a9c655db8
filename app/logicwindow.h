#pragma once

#include "logicanalyzer/columns.h"
#include "logicanalyzer/recorder.h"
#include "logicanalyzer/uartdecode.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QLocale;
class QPushButton;
class QTimer;

namespace korvalin {

// The traces of a capture on a time axis: one lane per pin, the two serial lanes below,
// two cursors. Each pixel column of a lane is drawn from the lows and highs within it, so
// the cost of a frame follows the width, not the number of edges.
class LogicView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int NameWidth = 90;
    static constexpr int AxisHeight = 22;
    static constexpr int LaneHeight = 28;
    static constexpr int SerialLanes = 2; // PB2 towards the chip, PB1 towards the PC
    // The view spans 1 us at the closest and 10 s at the farthest.
    static constexpr logic::Picos MinSpan = 1'000'000;
    static constexpr logic::Picos MaxSpan = 10'000'000'000'000;

    explicit LogicView(QWidget* parent = nullptr);

    void setCapture(const logic::Capture* capture) { capture_ = capture; }
    void setDecoders(const logic::UartTrace* toChip, const logic::UartTrace* toPc);
    // The time at the left edge of the traces and the span across them.
    void setView(logic::Picos left, logic::Picos span);
    logic::Picos left() const { return left_; }
    logic::Picos span() const { return span_; }
    // Zooms by `factor` (below 1: closer) around the time at trace x; the span stays within
    // 1 us and 10 s.
    void zoom(double factor, int x);
    void zoomAll();
    int traceWidth() const { return std::max(1, width() - NameWidth); }
    logic::Picos timeAt(int x) const;
    int xAt(logic::Picos t) const;
    // The lane at widget y, or -1.
    int laneAt(int y) const;
    // Where the time label of the tick at x starts: right of the tick, or left of it where
    // the text would run past the right edge; nothing where it fits neither way.
    static std::optional<int> AxisLabelX(int tickX, int textWidth, int viewWidth);

    std::optional<logic::Picos> cursorA, cursorB;
    int cursorLane = 0; // the lane the cursors measure

    // Told when the user zooms, pans or sets a cursor.
    std::function<void()> onChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawAxis(QPainter& p);
    void drawLanes(QPainter& p);
    void drawSerial(QPainter& p, int row, const logic::UartTrace* trace, const QString& name);
    void changed();

    const logic::Capture* capture_ = nullptr;
    const logic::UartTrace* toChip_ = nullptr;
    const logic::UartTrace* toPc_ = nullptr;
    logic::Picos left_ = 0;
    logic::Picos span_ = 10'000'000'000; // 10 ms
    std::vector<logic::Column> columns_;
    std::optional<QPoint> pressAt_;
    logic::Picos pressLeft_ = 0;
    bool dragged_ = false;
};

// "Logikanalysator": starts and stops the recorder of the virtual kit's pins, which goes on
// with the window closed, shows the recording and saves it as VCD.
class LogicWindow final : public QWidget {
    Q_OBJECT
public:
    explicit LogicWindow(logic::Recorder& recorder, QWidget* parent = nullptr);
    ~LogicWindow() override;

    void showAndRaise();
    // Brings the capture and the decoders up to the chip and shows them.
    void refresh();
    void setRecording(bool on);
    // Saves to `path`; false after reporting why not.
    bool saveVcd(const QString& path);
    // The steps of the buttons and of the search: false when there is nothing to go to.
    bool jumpToEdge(bool forward);
    bool jumpToByte(bool forward);
    bool findText(const QString& text);

    logic::Recorder& recorder() { return recorder_; }
    logic::UartTrace& toChip() { return toChip_; }
    logic::UartTrace& toPc() { return toPc_; }
    // Time as the window writes it: in us, ms or s, with the locale's decimal separator.
    static QString timeText(double picos, const QLocale& locale);

    QPushButton* RecordButton; // "Aufnahme", on while recording
    QCheckBox* AutoStop; // "Anhalten nach"
    QDoubleSpinBox* AutoStopSeconds;
    QLabel* StatusLabel;
    QPushButton* ZoomInButton;
    QPushButton* ZoomOutButton;
    QPushButton* ZoomAllButton;
    QLabel* SpanLabel;
    QComboBox* SerialBaud; // "wie der Port" or a rate
    QComboBox* SerialFormat;
    QPushButton* SaveButton; // "Speichern als VCD ..."
    QLabel* CursorLabel;
    // Steps from cursor A (or the middle of the view) to the neighbouring edge of the cursors'
    // lane, or character of its serial lane (PB2 when that lane is PB2, else PB1).
    QPushButton* PrevEdgeButton; // "< Flanke"
    QPushButton* NextEdgeButton; // "Flanke >"
    QPushButton* PrevByteButton; // "< Byte"
    QPushButton* NextByteButton; // "Byte >"
    QLineEdit* SearchEdit; // "Suchen:": Enter shows the next place with the text
    QLabel* SearchLabel;
    LogicView* View;
    QTimer* RefreshTimer;

    // The file to save to, or nothing; a dialog unless a test replaces it.
    std::function<std::optional<QString>()> chooseFile;
    std::function<void(const QString&)> reportError;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void saveClicked();
    void serialChanged();
    void showCursors();
    void showStatus();
    logic::Picos reference() const;
    // Shows [start, end] in the middle of the view, with cursor A at its start; no wider
    // than `widest` unless the place itself is.
    void showPlace(logic::Picos start, logic::Picos end, logic::Picos widest);

    logic::Recorder& recorder_;
    logic::UartTrace toChip_;
    logic::UartTrace toPc_;
    bool follow_ = true; // while recording, the view keeps the newest edges in sight
    bool placed_ = false;
};

} // namespace korvalin
