// The spin box's beep, routed through a hook that defaults to the system beep.
#include "controls/spin/SpinBeep.h"

#include <QApplication>
#include <utility>

namespace varnek {

namespace {

// Only the user-interface thread beeps, so a plain variable is enough.
SpinBeepHook& InstalledHook() {
    static SpinBeepHook hook;
    return hook;
}

} // namespace

SpinBeepHook SetSpinBeepHook(SpinBeepHook hook) {
    return std::exchange(InstalledHook(), std::move(hook));
}

void SpinBeep() {
    if (InstalledHook())
        InstalledHook()();
    else
        QApplication::beep();
}

} // namespace varnek
