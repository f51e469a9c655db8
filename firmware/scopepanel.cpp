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
    plotBox = new PaintBox(this, ScopeTab::Width, ScopeTab::Height);
    plotBox->move(16, 24);
    oneChannelButton = new QPushButton(QStringLiteral("1 Kanal"), this);
    oneChannelButton->setGeometry(392, 24, 73, 33);
    twoChannelsButton = new QPushButton(QStringLiteral("2 Kanäle"), this);
    twoChannelsButton->setGeometry(392, 64, 73, 33);
    silentLabel = new QLabel(QString::fromUtf8(FirmwareSilentText), this);
    silentLabel->setGeometry(16, 288, 449, 17);
    silentLabel->hide();
    connect(oneChannelButton, &QPushButton::clicked, this, &ScopePanel::captureOneChannel);
    connect(twoChannelsButton, &QPushButton::clicked, this, &ScopePanel::captureTwoChannels);
}

void ScopePanel::clearPlot()
{
    plotBox->clear();
    plotBox->present();
}

void ScopePanel::captureOneChannel()
{
    tab_.captureOneChannel(*plotBox);
    showSilence();
}

void ScopePanel::captureTwoChannels()
{
    tab_.captureTwoChannels(*plotBox);
    showSilence();
}

void ScopePanel::showSilence()
{
    if (tab_.firmwareSilent())
        silentLabel->setText(QString::fromUtf8(link_.silenceText()));
    silentLabel->setVisible(tab_.firmwareSilent());
}

} // namespace korvalin
