// The desktop's answer to the server's prompts: a QMessageBox over the main window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "base/Prompter.h"

namespace App {

class MessageBoxPrompter final : public Base::Prompter {
  public:
    void SetParent(QWidget* parent) { parent_ = parent; }
    Base::PromptAnswer Ask(const Base::Prompt& prompt) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace App
