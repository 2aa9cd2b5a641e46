// frmSetNic: four card boxes that take only digits and full stops, Save and Cancel.
#include "settings/SetNicDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "settings/DialogText.h"

namespace Settings {

namespace {

constexpr char16_t kBackspace = u'\b';

// Filters what is typed into a card box: digits, full stops and backspace go through, any other
// printable character is dropped. Keys that type nothing (arrows, Delete) and editing shortcuts
// (their text is a control character) are not typed characters and pass unchanged.
class AddressKeyFilter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() != 1)
            return false;
        const QChar c = text.front();
        if ((c >= u'0' && c <= u'9') || c == u'.' || c == kBackspace)
            return false;
        return c.isPrint();  // true: the character is discarded
    }
};

}  // namespace

SetNicDialog::SetNicDialog(ServerSettings& settings, std::function<void()> save, QWidget* parent)
    : SettingsDialog(settings, std::move(save), QStringLiteral("frmSetNic"),
                     QStringLiteral("Network Settings"), parent) {
    auto* frame = new QGroupBox(QStringLiteral("Local Network Card IP Addresses"), this);
    auto* grid = new QGridLayout(frame);
    auto* filter = new AddressKeyFilter(this);
    for (int n = 1; n <= kCards; ++n) {
        auto* label = new QLabel(QStringLiteral("Network Card %1").arg(n), frame);
        auto* box = new QLineEdit(frame);
        box->setObjectName(QStringLiteral("txtIP(%1)").arg(n));
        box->setAlignment(Qt::AlignCenter);
        box->setText(ShownText(settings_.NicIpAddress[n]));
        // A longer address written into the file by hand is shown whole, so that opening and
        // saving the window never cuts it.
        box->setMaxLength(std::max<int>(kIpMaxLength, box->text().size()));
        box->setMinimumWidth(
            box->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) + 24);
        box->installEventFilter(filter);
        label->setBuddy(box);
        grid->addWidget(label, n - 1, 0);
        grid->addWidget(box, n - 1, 1);
        txtIP_[n] = box;
    }

    const Buttons buttons = AddButtons(frame, QStringLiteral("cmdOK"));
    cmdOK = buttons.Save;
    cmdCancel = buttons.Cancel;
}

// The listeners keep their addresses: a new one takes effect at the next start.
void SetNicDialog::TakeBoxes() {
    for (int n = 1; n <= kCards; ++n)
        settings_.NicIpAddress[n] = TakenText(txtIP_[n]->text());
}

}  // namespace Settings
