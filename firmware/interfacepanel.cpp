#include "firmware/interfacepanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace korvalin {

InterfacePanel::InterfacePanel(Rscom& com, QWidget* parent)
    : QFrame(parent)
    , link_(com)
    , tab_(link_)
{
    setGeometry(16, 40, 457, 281);
    auto label = [this](const char* caption, int x, int y) {
        auto* l = new QLabel(QString::fromLatin1(caption), this);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto box = [this](const char* caption, int x, int y, int w) {
        auto* b = new QCheckBox(QString::fromLatin1(caption), this);
        // The layout's widths were made for a smaller check mark: grow to show the caption.
        b->setGeometry(x, y, std::max(w, b->sizeHint().width()), 17);
        return b;
    };
    auto edit = [this](int x, int y) {
        auto* e = new QLineEdit(QStringLiteral(" "), this);
        e->setGeometry(x, y, 73, 24);
        QFont f = e->font();
        f.setPixelSize(13);
        e->setFont(f);
        return e;
    };

    Label7 = label("PWM am Ausgang B0", 40, 40);
    ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar1->setGeometry(40, 64, 225, 17);
    ScrollBar1->setRange(0, 255);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    Label13 = label("0", 280, 64);
    Button3 = new QPushButton(QStringLiteral("PWM initialisieren "), this);
    Button3->setGeometry(320, 56, std::max(97, Button3->sizeHint().width()), 25);

    CheckBox1 = box("ddrb.0", 40, 136, 57);
    CheckBox4 = box("portb.0", 128, 136, 97);
    CheckBox7 = box("pinb.0", 224, 136, 57);
    CheckBox2 = box("ddrb.3", 40, 184, 73);
    CheckBox5 = box("portb.3", 128, 184, 57);
    CheckBox8 = box("pinb.3", 224, 184, 57);
    Edit3 = edit(312, 184);
    Label12 = label("ADC3", 400, 184);
    CheckBox3 = box("ddrb.4", 40, 240, 81);
    CheckBox6 = box("portb.4", 128, 240, 57);
    CheckBox9 = box("pinb.4", 224, 240, 65);
    Edit2 = edit(312, 240);
    Label15 = label("ADC2", 400, 240);
    LabelSilent = new QLabel(QString::fromUtf8(FirmwareSilentText), this);
    LabelSilent->setGeometry(0, 264, 457, 17);
    LabelSilent->hide();

    // A box set from code (entering the tab, the PWM button) runs its handler like a click,
    // so the logic holds the states and the widgets follow it.
    for (auto b : InterfaceTab::Boxes)
        connect(registerBox(b), &QCheckBox::toggled, this, [this, b](bool on) { tab_.setChecked(b, on); });
    tab_.onBoxChanged = [this](InterfaceTab::Box b, bool on) { registerBox(b)->setChecked(on); };
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int position) {
        tab_.ScrollBar1Change(position);
        Label13->setText(tab_.Label13Text);
        Label13->adjustSize();
    });
    connect(Button3, &QPushButton::clicked, this, [this] { tab_.Button3Click(); });
}

QCheckBox* InterfacePanel::registerBox(InterfaceTab::Box box) const
{
    switch (box) {
    case InterfaceTab::Ddrb0: return CheckBox1;
    case InterfaceTab::Ddrb3: return CheckBox2;
    case InterfaceTab::Ddrb4: return CheckBox3;
    case InterfaceTab::Portb0: return CheckBox4;
    case InterfaceTab::Portb3: return CheckBox5;
    case InterfaceTab::Portb4: return CheckBox6;
    }
    return CheckBox1;
}

void InterfacePanel::uncheckRegisterBoxes()
{
    tab_.uncheckRegisterBoxes();
}

void InterfacePanel::Timer2Timer()
{
    tab_.Timer2Timer();
    showPoll();
}

void InterfacePanel::showPoll()
{
    CheckBox7->setChecked(tab_.pinbBit(0));
    CheckBox8->setChecked(tab_.pinbBit(3));
    CheckBox9->setChecked(tab_.pinbBit(4));
    Edit2->setText(tab_.Edit2Text);
    Edit3->setText(tab_.Edit3Text);
    if (tab_.firmwareSilent)
        LabelSilent->setText(QString::fromUtf8(link_.silenceText()));
    LabelSilent->setVisible(tab_.firmwareSilent);
}

} // namespace korvalin
