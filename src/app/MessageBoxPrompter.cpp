/*
 * Turns a server prompt into a modal QMessageBox and blocks in its nested event loop until the
 * operator answers, so timers and queued events keep running during Ask.
 */
#include "app/MessageBoxPrompter.h"

#include <QMessageBox>

namespace App {

Base::PromptAnswer MessageBoxPrompter::Ask(const Base::Prompt& prompt) {
    // parent_ is a QPointer: once the main window is gone it reads null and the box opens without
    // a parent.
    QMessageBox box(parent_);
    box.setWindowTitle(prompt.Title);
    box.setText(prompt.Text);
    switch (prompt.Icon) {
        case Base::PromptIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case Base::PromptIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case Base::PromptIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case Base::PromptIcon::None:
            break;
    }
    if (prompt.Buttons == Base::PromptButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(prompt.DefaultNo ? QMessageBox::No : QMessageBox::Yes);
        // Any result other than Yes counts as No, including a box dismissed with Escape.
        return box.exec() == QMessageBox::Yes ? Base::PromptAnswer::Yes : Base::PromptAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Base::PromptAnswer::Ok;
}

}  // namespace App
