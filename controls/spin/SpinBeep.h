// The one place the spin box sounds the system beep, replaceable so tests can count beeps.
#pragma once

#include <functional>

namespace varnek {

using SpinBeepHook = std::function<void()>;

// Installs hook as the beep and returns the one it replaces; an empty hook brings back the
// system beep.
SpinBeepHook SetSpinBeepHook(SpinBeepHook hook);

// Sounds the beep: the installed hook, or QApplication::beep when there is none.
void SpinBeep();

} // namespace varnek
