#include "upload/uploadpanel.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace korvalin {

UploadPanel::UploadPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent)
    : QFrame(parent), com_(com), isp_(isp), gate_(gate)
{
    setGeometry(0, 24, 489, 337);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 8, 377, 321);
    Memo1->setReadOnly(true);
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setGeometry(392, 120, 89, 17);
    ProgressBar2->setRange(0, 10);
    ProgressBar2->setValue(0);
    Edit6 = new QLineEdit(QStringLiteral(" "), this);
    Edit6->setGeometry(392, 88, 89, 21);
    Upload = new QPushButton(QStringLiteral("Load Hex"), this);
    Upload->setGeometry(392, 8, 89, 33);
    Button7 = new QPushButton(QStringLiteral("Reload"), this);
    Button7->setGeometry(392, 48, 89, 33);
}

} // namespace korvalin
