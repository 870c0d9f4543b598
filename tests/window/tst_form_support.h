// The main window's operator tests use the common window fixture over the recording driver,
// with discovery left to the test.
#pragma once

#include "tst_window_fixture.h"

namespace form_test {

using window_test::Devices;
using window_test::SentFrame;

struct Window : window_test::Window {
    explicit Window(Devices devices = {})
        : window_test::Window(window_test::Driver::Recording, std::move(devices)) {}
};

} // namespace form_test
