#include "ui/dialogs/options_inc.h"

#include "app/stamp_settings.h"
#include "app/translation.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

using namespace quillet;

QPointer<Options_Inc> Options_Inc::s_current;

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int w, int h,
                  const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(x, y, w, h);
    return label;
}

} // namespace

Options_Inc::Options_Inc(QWidget *parent)
    : OkOnlyDialog(parent)
{
    Layout();
    _CreateControls0();
    Event_Open();
}

void Options_Inc::showModal(QWidget *parent)
{
    showShared(s_current, parent);
}

Options_Inc *Options_Inc::current()
{
    return s_current;
}

QRadioButton *Options_Inc::inc_RButton(int index) const
{
    if (index < 0 || index >= int(m_inc_RButton.size()))
        return nullptr;
    return m_inc_RButton[std::size_t(index)];
}

void Options_Inc::Layout()
{
    setObjectName(QStringLiteral("Options_Inc"));
    setWindowTitle(Translation::dc_inc_Options());
    setFixedSize(560, 372);
}

void Options_Inc::_CreateControls0()
{
    makeLabel(this, "Label1", 20, 20, 520, 20, Translation::dc_inc_options_text1());
    makeLabel(this, "Label2", 20, 45, 520, 20, Translation::dc_inc_options_text2());
    makeLabel(this, "Label3", 30, 77, 100, 20, Translation::dc_increment_2P());

    const QString captions[3] = {Translation::dc_always_first_member(),
                                 Translation::dc_automatic(),
                                 Translation::dc_always_second_member()};
    for (int i = 0; i < 3; ++i) {
        // Siblings in one parent: Qt makes them one exclusive group.
        auto *button = new QRadioButton(captions[i], this);
        button->setObjectName(QStringLiteral("inc_RButton_%1").arg(i));
        button->setProperty("index", i);
        button->setGeometry(30, 109 + 32 * i, 221, 20);
        m_inc_RButton[std::size_t(i)] = button;
        inc_RButton_Open(i);
        // Bound after the Open handler, so that building the dialog stores
        // nothing.
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                inc_RButton_Action(i);
        });
    }

    makeLabel(this, "Label4", 288, 77, 100, 20, Translation::dc_result_2P());
    makeLabel(this, "Label5", 288, 109, 252, 20, QStringLiteral("B-1 -> C-1  -  6.c -> 7.a"));
    m_Label6 = makeLabel(this, "Label6", 288, 141, 136, 20, QString());
    makeLabel(this, "Label7", 288, 173, 252, 20, Translation::dc_explain_result3());

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("PushButton1"));
    ok->setGeometry(236, 332, 80, 20);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [ok] { PushButton1_Action(ok); });

    makeLabel(this, "Label8", 30, 215, 510, 20, Translation::dc_explain_auto1());
    QLabel *note = makeLabel(this, "Label9", 30, 239, 510, 76, Translation::dc_explain_auto2());
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Options_Inc::inc_RButton_Open(int index)
{
    QRadioButton *button = inc_RButton(index);
    if (!button)
        return;
    // With one member checked, auto-exclusivity would refuse to clear it.
    button->setAutoExclusive(false);
    button->setChecked(programValues().StampSettings.inc_option == index);
    button->setAutoExclusive(true);
}

void Options_Inc::Event_Open()
{
    if (m_Label6)
        m_Label6->setText(Translation::dc_automatic() + QStringLiteral("*"));
}

void Options_Inc::inc_RButton_Action(int index)
{
    programValues().StampSettings.inc_option = index;
}
