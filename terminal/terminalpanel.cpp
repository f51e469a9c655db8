#include "terminal/terminalpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

namespace korvalin {

TerminalPanel::TerminalPanel(Rscom& com, CycleGate& gate, QWidget* parent) : QFrame(parent), com_(com), gate_(gate)
{
    setGeometry(8, 32, 473, 305);
    MemoBinOut = new QPlainTextEdit(this);
    MemoBinOut->setGeometry(16, 24, 81, 121);
    MemoBinIn = new QPlainTextEdit(QStringLiteral("MemoBinIn"), this);
    MemoBinIn->setGeometry(112, 24, 273, 121);
    MemoBinIn->setReadOnly(true);
    MemoTextOut = new QPlainTextEdit(this);
    MemoTextOut->setGeometry(16, 176, 185, 121);
    MemoTextIn = new QPlainTextEdit(QStringLiteral("MemoTextIn"), this);
    MemoTextIn->setGeometry(216, 176, 169, 121);
    MemoTextIn->setReadOnly(true);
    BaudSel = new QComboBox(this);
    BaudSel->setEditable(true);
    BaudSel->addItems({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "115200"});
    BaudSel->setCurrentIndex(2);
    BaudSel->setGeometry(400, 36, 57, 21);
    DTRsel = new QCheckBox(QStringLiteral("DTR"), this);
    DTRsel->setGeometry(400, 112, 57, 17);
    RTSsel = new QCheckBox(QStringLiteral("RTS"), this);
    RTSsel->setGeometry(400, 152, 57, 17);
    TXDsel = new QCheckBox(QStringLiteral("TXD"), this);
    TXDsel->setGeometry(400, 184, 57, 17);
    CTSin = new QCheckBox(QStringLiteral("CTS"), this);
    CTSin->setGeometry(400, 216, 57, 17);
}

void TerminalPanel::receive() {}

void TerminalPanel::ClearClick()
{
    MemoBinIn->clear();
    MemoBinOut->clear();
    MemoTextIn->clear();
    MemoTextOut->clear();
}

} // namespace korvalin
