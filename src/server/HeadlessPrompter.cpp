// Headless answers to the server's prompts.
#include "server/HeadlessPrompter.h"

#include <QByteArray>

namespace Server {

Base::PromptAnswer HeadlessPrompter::Ask(const Base::Prompt& prompt) {
    // Line breaks in a text would split one report over several lines of a service log.
    QByteArray line = (prompt.Title + QStringLiteral(": ") + prompt.Text).toLocal8Bit();
    line.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
    const bool question = prompt.Buttons == Base::PromptButtons::YesNo;
    if (question)
        line.append(" (headless: answered No)");
    line.append('\n');
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out_);
    std::fflush(out_);
    return question ? Base::PromptAnswer::No : Base::PromptAnswer::Ok;
}

}  // namespace Server
