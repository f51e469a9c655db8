#pragma once

#include "monitor/monitorsession.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QDoubleSpinBox;
class QTabWidget;
class QTimer;

namespace korvalin {

class Rscom;

namespace monitor {

class PlotView;

// The lines of the ring as list rows, each with its time stamps, direction and content.
class StreamModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Show { Text, Hex, Both };

    explicit StreamModel(const LineRing& ring, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the lines added since the last call into the view.
    void refresh();
    void setShow(Show show);
    void setTimes(bool absolute, bool relative);
    void setSearch(const QString& text);
    double timeOfDayOffset = 0;
    QString rowText(int row) const;

private:
    const LineRing& ring_;
    int shown_ = 0;
    std::uint64_t dropped_ = 0;
    Show show_ = Show::Text;
    bool absolute_ = true, relative_ = true;
    QString search_;
};

// "Serieller Monitor": the byte stream of the chosen port both ways, sending, recording and
// the plotter. A top-level window of its own beside the main window.
class MonitorWindow : public QWidget {
    Q_OBJECT
public:
    MonitorWindow(Rscom& com, QWidget* parent);
    ~MonitorWindow() override;

    // True while another part of the program takes the received bytes off the port (the
    // Terminal tab, the firmware tabs, a programming cycle): the monitor then only watches.
    std::function<bool()> otherReader = [] { return false; };

    void showAndRaise();
    // One round of the window's timer.
    void poll();

    MonitorSession& session() { return session_; }
    StreamModel* model() const { return model_; }
    // Sends the send field as the ending or the hex box say; false (and a message) on bad hex.
    bool sendLine();
    void findNext();

    QComboBox* ShowSel;
    QComboBox* LineEndSel;
    QSpinBox* GapMs;
    QCheckBox* AbsTime;
    QCheckBox* RelTime;
    QCheckBox* PauseView;
    QPushButton* ClearButton;
    QLineEdit* SearchEdit;
    QLabel* StatusLabel;
    QTableView* StreamView;
    QTabWidget* Tabs;
    QLineEdit* SendEdit;
    QComboBox* EndingSel;
    QCheckBox* HexSend;
    QPushButton* SendButton;
    QPushButton* SendFileButton;
    QProgressBar* SendProgress;
    QPushButton* CancelSend;
    QPushButton* RecordButton;
    QCheckBox* RecordSent;
    QLabel* RecordLabel;
    QLabel* SendError;
    // Plotter
    PlotView* Plot;
    QComboBox* XAxisSel;
    QCheckBox* AutoY;
    QDoubleSpinBox* YMin;
    QDoubleSpinBox* YMax;
    QCheckBox* PausePlot;
    QPushButton* ResetZoom;
    QPushButton* SaveCsv;
    QPushButton* SavePng;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recordToggled(bool on);
    void sendFile();
    void stopFile();
    void saveCsv();
    void savePng();
    void showError(const QString& text);

    MonitorSession session_;
    Rscom& com_;
    StreamModel* model_;
    QTimer* timer_;
    SendHistory history_;
    QByteArray fileBytes_;
    qsizetype fileSent_ = 0;
    std::size_t plottedSamples_ = 0;
};

} // namespace monitor
} // namespace korvalin
