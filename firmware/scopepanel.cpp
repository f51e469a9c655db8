#include "firmware/scopepanel.h"

#include "firmware/paintbox.h"

#include <QLabel>
#include <QPushButton>

namespace korvalin {

ScopePanel::ScopePanel(Rscom& com, QWidget* parent)
    : QFrame(parent)
    , link_(com)
    , tab_(link_)
{
    setGeometry(8, 24, 473, 313);
    PaintBox1 = new PaintBox(this, ScopeTab::Width, ScopeTab::Height);
    PaintBox1->move(16, 24);
    Button4 = new QPushButton(QStringLiteral("1 Kanal"), this);
    Button4->setGeometry(392, 24, 73, 33);
    Button5 = new QPushButton(QStringLiteral("2 Kanäle"), this);
    Button5->setGeometry(392, 64, 73, 33);
    LabelSilent = new QLabel(QString::fromUtf8(FirmwareSilentText), this);
    LabelSilent->setGeometry(16, 288, 449, 17);
    LabelSilent->hide();
    connect(Button4, &QPushButton::clicked, this, &ScopePanel::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &ScopePanel::Button5Click);
}

void ScopePanel::clearPlot()
{
    PaintBox1->clear();
    PaintBox1->present();
}

void ScopePanel::Button4Click()
{
    tab_.Button4Click(*PaintBox1);
    showSilence();
}

void ScopePanel::Button5Click()
{
    tab_.Button5Click(*PaintBox1);
    showSilence();
}

void ScopePanel::showSilence()
{
    if (tab_.firmwareSilent())
        LabelSilent->setText(QString::fromUtf8(link_.silenceText()));
    LabelSilent->setVisible(tab_.firmwareSilent());
}

} // namespace korvalin
