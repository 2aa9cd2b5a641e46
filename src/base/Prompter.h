// Every message box and question of the server goes through this interface: the desktop
// answers it with a QMessageBox, headless mode and tests answer it themselves.
#pragma once

#include <QString>

namespace Base {

enum class PromptIcon { None, Information, Exclamation, Question };
enum class PromptButtons { Ok, YesNo };
enum class PromptAnswer { Ok, Yes, No };

struct Prompt {
    QString Title;
    QString Text;
    PromptIcon Icon = PromptIcon::None;
    PromptButtons Buttons = PromptButtons::Ok;
    bool DefaultNo = false;  // YesNo only: No is the default button
};

class Prompter {
  public:
    virtual ~Prompter() = default;
    // Shows the prompt and returns the answer; modal for the user.
    virtual PromptAnswer Ask(const Prompt& prompt) = 0;
};

}  // namespace Base
