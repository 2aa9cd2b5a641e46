// The prompter of headless mode: nobody is there to answer, so nothing is ever asked.
#pragma once

#include <cstdio>

#include "base/Prompter.h"

namespace Server {

// OK boxes print their title and text as one line on the given stream (standard error by
// default); questions print a line saying they were answered No, and are answered No.
class HeadlessPrompter final : public Base::Prompter {
  public:
    explicit HeadlessPrompter(std::FILE* out = stderr) : out_(out) {}
    Base::PromptAnswer Ask(const Base::Prompt& prompt) override;

  private:
    std::FILE* out_;
};

}  // namespace Server
