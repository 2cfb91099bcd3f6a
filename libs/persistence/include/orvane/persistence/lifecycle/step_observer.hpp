#pragma once
// Told the name of each journaled step of a lifecycle change as it finishes (a content change:
// "save", "stage", "payload", "swap", "commit", "finish"; each change names its own); tests use
// it to stop a process at a given step.

#include <functional>
#include <string_view>

namespace orvane::persistence::lifecycle {

using StepObserver = std::function<void(std::string_view step)>;

}  // namespace orvane::persistence::lifecycle
