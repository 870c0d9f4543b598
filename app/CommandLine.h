// The command line of varnek-remote: what the program is asked to do before any window
// exists, so --help and --version work without a display.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLineRequest {
    bool runWindow = true;     // false: print and end with exitStatus
    bool listAdapters = false; // print the device list and end, instead of the window
    int exitStatus = 0;        // 0 for --help and --version, 2 for a command line not understood
    QStringList remoteHosts;   // --remote, then VARNEK_REMOTE: benches whose adapters are listed too
    QString standardOutput;    // printed before ending
    QString standardError;
};

// Reads the arguments, the program's name first.
CommandLineRequest ParseCommandLine(const QStringList& arguments);
