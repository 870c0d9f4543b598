// The program's own backends: the one place that names every backend, so that the seam
// (D2XX.cpp, Backend.h) includes none of them. A new backend gets its factory here.
#include "link/driver/Backend.h"
#include "link/driver/remote/RemoteBackend.h"
#include "link/driver/usb/UsbSerialBackend.h"
#include "link/driver/virtual/VirtualBackend.h"

namespace varnek::driver {

RemoteBackend& ProgramRemoteBackend() {
    static RemoteBackend remoteAdapters;
    return remoteAdapters;
}

// Made at their first use, so tests that install their own never touch them. Real adapters come
// first: the scan opens the first adapter of ours it finds, and a simulator left running must
// not take the place of an adapter just plugged in with the same description. The adapters of
// this machine come before those of a bench reached through ssh.
std::vector<AdapterBackend*> ProgramBackends() {
    static VirtualBackend virtualAdapters;
    static UsbSerialBackend usbAdapters;
    return {&usbAdapters, &virtualAdapters, &ProgramRemoteBackend()};
}

} // namespace varnek::driver
