// The VCD and CSV writers of the history.
#include "history/HistoryExport.h"

#include "history/ColumnSummary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek::history {

namespace {

// A file written through stdio. The content goes into a new file beside the chosen one, which
// takes the chosen name only once all of it is written and on disk: a full disk or a failed
// write leaves a file that was there as it was, and no part-written file behind. A name that is
// not a regular file (a device, a pipe) is written directly, since nothing could take its place.
// The first failure's message is kept.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) {
        struct stat existing {};
        const bool exists = ::stat(path.c_str(), &existing) == 0;
        if (exists && !S_ISREG(existing.st_mode)) {
            file_ = std::fopen(path.c_str(), "w");
            if (!file_) error_ = std::strerror(errno);
            return;
        }
        // A file the user may not write stays as it is, although its folder would let a new
        // file take its name.
        if (exists && ::access(path.c_str(), W_OK) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        target_ = path;
        // Through a symbolic link the file it names is replaced, not the link.
        if (exists) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                target_ = resolved;
                std::free(resolved);
            }
        }
        // A new file gets the mode any new file gets (open applies the umask); a replacement
        // gets the mode of the file it replaces.
        const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
        int descriptor = -1;
        for (int attempt = 0; descriptor < 0; ++attempt) {
            temporary_ = target_ + ".part-" + std::to_string(::getpid()) + '-' + std::to_string(attempt);
            descriptor = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (descriptor < 0 && (errno != EEXIST || attempt == 99)) {
                error_ = std::strerror(errno);
                temporary_.clear();
                return;
            }
        }
        if (exists) ::fchmod(descriptor, mode);
        file_ = ::fdopen(descriptor, "w");
        if (!file_) {
            error_ = std::strerror(errno);
            ::close(descriptor);
            discard();
            return;
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    ~OutputFile() {
        if (file_) std::fclose(file_);
        discard();
    }
    bool ok() const { return error_.empty(); }
    void write(const std::string& text) {
        if (ok() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            error_ = std::strerror(errno);
    }
    // Closes the file; what the buffer still held is written now, so a full disk shows here.
    // Then the new file takes the chosen name, or is removed after a failure.
    std::string finish() {
        if (file_) {
            if (std::fflush(file_) != 0 && ok()) error_ = std::strerror(errno);
            if (!temporary_.empty() && ok() && ::fsync(::fileno(file_)) != 0) error_ = std::strerror(errno);
            if (std::fclose(file_) != 0 && ok()) error_ = std::strerror(errno);
            file_ = nullptr;
        }
        if (!temporary_.empty() && ok()) {
            if (::rename(temporary_.c_str(), target_.c_str()) == 0)
                temporary_.clear();
            else
                error_ = std::strerror(errno);
        }
        discard();
        return error_;
    }

private:
    void discard() {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
    }

    std::FILE* file_ = nullptr;
    std::string target_;    // the name the file takes when complete
    std::string temporary_; // the file being written beside it; empty once renamed or when writing directly
    std::string error_;
};

std::string localTime(std::int64_t microseconds) {
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%06d", static_cast<int>(microseconds % 1000000));
    return text;
}

// VCD identifiers: printable characters from '!' on, as short as they go.
std::string vcdIdentifier(int index) {
    std::string identifier;
    do {
        identifier += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return identifier;
}

// The bytes written bit by bit after the 24 traces: ST, Oo, Mo, Mi and the 42 variables.
// Each bit is a wire of its own ("ST [7]" ... "ST [0]") rather than one 8-bit vector, because
// Debian 12's sigrok (libsigrok 0.5) stops reading a dump at the first vector value; a wave
// viewer such as GTKWave joins the eight wires into a byte again.
constexpr std::size_t kByteIndices[] = {SnapshotIndex::status, SnapshotIndex::outputLatch,
                                        SnapshotIndex::markersOut, SnapshotIndex::markersIn};
constexpr int kByteCount = static_cast<int>(std::size(kByteIndices)) + kVariableCount;
constexpr int kWireCount = kTraceCount + 8 * kByteCount;

std::size_t byteValueIndex(int byte) {
    constexpr int named = static_cast<int>(std::size(kByteIndices));
    return byte < named ? kByteIndices[byte]
                        : static_cast<std::size_t>(SnapshotIndex::firstVariable + byte - named);
}

// Wire kTraceCount + 8 * byte + (7 - bit) carries bit `bit` of byte `byte`.
int byteWire(int byte, int bit) {
    return kTraceCount + 8 * byte + (7 - bit);
}

// Wire `wire` of the module with index `module` in the dump (modules in ascending address).
std::string moduleWire(std::size_t module, int wire) {
    return vcdIdentifier(static_cast<int>(module) * kWireCount + wire);
}

// The changes from `before` to `after` (everything when `full`), one line each.
void appendVcdChanges(std::string& out, const SnapshotBytes& before, const SnapshotBytes& after, bool full,
                      std::size_t module) {
    const std::uint32_t oldBits = traceBits(before), newBits = traceBits(after);
    for (int row = 0; row < kTraceCount; ++row) {
        const std::uint32_t mask = std::uint32_t{1} << (23 - row);
        if (!full && (oldBits & mask) == (newBits & mask)) continue;
        out += (newBits & mask) ? '1' : '0';
        out += moduleWire(module, row);
        out += '\n';
    }
    for (int byte = 0; byte < kByteCount; ++byte) {
        const std::size_t index = byteValueIndex(byte);
        if (!full && before[index] == after[index]) continue;
        for (int bit = 7; bit >= 0; --bit) {
            const int mask = 1 << bit;
            if (!full && (before[index] & mask) == (after[index] & mask)) continue;
            out += (after[index] & mask) ? '1' : '0';
            out += moduleWire(module, byteWire(byte, bit));
            out += '\n';
        }
    }
}

void appendVcdUnknown(std::string& out, std::size_t module) {
    for (int wire = 0; wire < kWireCount; ++wire)
        out += 'x' + moduleWire(module, wire) + '\n';
}

// A wire's name carries its module ("m5_OUT7", "m5_ST [7]"), since some readers flatten the
// scopes and would otherwise show several wires of one name.
std::string wireName(std::uint8_t module, int wire) {
    const std::string prefix = 'm' + std::to_string(module) + '_';
    if (wire < kTraceCount) return prefix + traceName(wire);
    const int byte = (wire - kTraceCount) / 8;
    const int bit = 7 - (wire - kTraceCount) % 8;
    const std::size_t index = byteValueIndex(byte);
    const std::string name = index < SnapshotIndex::firstVariable ? valueName(index) : 'V' + valueName(index);
    return prefix + name + " [" + std::to_string(bit) + ']';
}

// One module's snapshots as the dump reads them: its next event is either the unknown that
// begins a gap (one microsecond after the snapshot before it) or its next snapshot.
struct VcdTrack {
    std::uint8_t address;
    ModuleHistory::Reader reader;
    bool started = false; // a snapshot was written
    bool unknown = true;  // its wires are x: before its first snapshot, or in a gap
    std::int64_t previousTime = 0;
    SnapshotBytes previous{};

    bool gapNext() const {
        const Snapshot& next = reader.current();
        return started && !unknown && next.afterGap && next.time > previousTime + 1;
    }
    std::int64_t nextTime() const { return gapNext() ? previousTime + 1 : reader.current().time; }
};

// Merges the modules' snapshots in time order (a module with a lower address first at equal
// times) and calls write(module index, snapshot) for each.
template <class Write> void visitInTimeOrder(const HistoryStore& store, Write&& write) {
    std::vector<ModuleHistory::Reader> readers;
    for (const std::uint8_t address : store.modules())
        readers.emplace_back(store.module(address));
    for (;;) {
        std::size_t next = readers.size();
        for (std::size_t m = 0; m < readers.size(); ++m)
            if (!readers[m].atEnd() &&
                (next == readers.size() || readers[m].current().time < readers[next].current().time))
                next = m;
        if (next == readers.size()) return;
        write(next, readers[next].current());
        readers[next].next();
    }
}

} // namespace

std::string valueName(std::size_t index) {
    if (index < SnapshotIndex::firstVariable)
        return std::string(kSnapshotByteNames[index - SnapshotIndex::status]);
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(index - SnapshotIndex::firstVariable));
    return text;
}

std::string traceName(int row) {
    static const char* const groups[] = {"OUT", "IN", "Extern"};
    return groups[row / 8] + std::to_string(7 - row % 8);
}

std::string writeVcd(const HistoryStore& store, const std::string& path) {
    OutputFile file(path);
    if (!file.ok()) return file.finish();
    const std::int64_t origin = store.firstTime();
    std::vector<VcdTrack> tracks;
    for (const std::uint8_t address : store.modules())
        tracks.push_back(VcdTrack{address, ModuleHistory::Reader(store.module(address))});

    std::string out;
    out += "$date " + localTime(origin) + " $end\n";
    out += "$version Varnek Remote Control $end\n";
    out += "$timescale 1 us $end\n";
    for (std::size_t m = 0; m < tracks.size(); ++m) {
        out += "$scope module m" + std::to_string(tracks[m].address) + " $end\n";
        for (int wire = 0; wire < kWireCount; ++wire)
            out += "$var wire 1 " + moduleWire(m, wire) + ' ' + wireName(tracks[m].address, wire) + " $end\n";
        out += "$upscope $end\n";
    }
    out += "$enddefinitions $end\n";

    std::int64_t lastStamp = -1;
    std::int64_t lastTime = origin;
    const auto stamp = [&](std::int64_t time) {
        if (time - origin > lastStamp) {
            lastStamp = time - origin;
            out += '#' + std::to_string(lastStamp) + '\n';
        }
    };
    // Writes the track's next event; false when it has none left.
    const auto writeNext = [&](std::size_t m) {
        VcdTrack& track = tracks[m];
        if (track.gapNext()) {
            stamp(track.previousTime + 1);
            appendVcdUnknown(out, m);
            track.unknown = true;
            return;
        }
        const Snapshot& snapshot = track.reader.current();
        std::string changes;
        appendVcdChanges(changes, track.previous, snapshot.values, track.unknown, m);
        if (!changes.empty()) {
            stamp(snapshot.time);
            out += changes;
        }
        track.started = true;
        track.unknown = false;
        track.previous = snapshot.values;
        track.previousTime = snapshot.time;
        lastTime = std::max(lastTime, snapshot.time);
        track.reader.next();
    };

    // The initial values: the snapshots at the origin, unknown for a module that starts later.
    if (!tracks.empty()) {
        out += "#0\n$dumpvars\n";
        lastStamp = 0;
        for (std::size_t m = 0; m < tracks.size(); ++m) {
            if (tracks[m].reader.current().time == origin)
                writeNext(m);
            else
                appendVcdUnknown(out, m);
        }
        out += "$end\n";
    }
    for (;;) {
        // The track whose next event comes first; a lower address first at equal times.
        std::size_t next = tracks.size();
        for (std::size_t m = 0; m < tracks.size(); ++m)
            if (!tracks[m].reader.atEnd() &&
                (next == tracks.size() || tracks[m].nextTime() < tracks[next].nextTime()))
                next = m;
        if (next == tracks.size()) break;
        writeNext(next);
        if (out.size() > (1 << 16)) {
            file.write(out);
            out.clear();
        }
    }
    // The last snapshot's time, so that a tool shows the span up to it.
    if (!tracks.empty()) stamp(lastTime);
    file.write(out);
    return file.finish();
}

std::string writeCsv(const HistoryStore& store, const std::string& path) {
    OutputFile file(path);
    if (!file.ok()) return file.finish();
    std::string out = "Zeit";
    // Every byte but the acknowledge, which is the same in every snapshot.
    for (std::size_t i = SnapshotIndex::status; i < std::size_t{kSnapshotLength}; ++i)
        out += ',' + valueName(i);
    // Last, so that a reader that counts the columns of one module's export finds them where they were.
    out += ",address\n";
    const std::vector<std::uint8_t> addresses = store.modules();
    visitInTimeOrder(store, [&](std::size_t module, const Snapshot& snapshot) {
        out += localTime(snapshot.time);
        for (std::size_t i = SnapshotIndex::status; i < snapshot.values.size(); ++i) {
            out += ',';
            out += std::to_string(snapshot.values[i]);
        }
        out += ',' + std::to_string(addresses[module]) + '\n';
        if (out.size() > (1 << 16)) {
            file.write(out);
            out.clear();
        }
    });
    file.write(out);
    return file.finish();
}

} // namespace varnek::history
