// The remote adapter backend through the ssh stand-in and the tests' bridge far end: host names
// that ssh could take for options are refused, a bench's adapters are listed as HOST:SERIAL,
// an open reaches the bench's adapter with every character's ninth bit, a busy or refusing
// bench and an unreachable or flooding host are told with their reasons, and an ssh that dies
// is a pulled plug after which the adapter opens again.
#include "link/driver/D2XX.h"
#include "link/driver/DriverLog.h"
#include "link/driver/remote/RemoteBackend.h"
#include "link/driver/remote/RemoteHosts.h"
#include "testing/FarEnd.h"
#include "testing/RemoteBench.h"
#include "virtualbus/VirtualBusWire.h"

#include <QDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>

using varnek::driver::Access;
using varnek::driver::ListedAdapter;
using varnek::driver::OpenAdapter;
using varnek::driver::RemoteBackend;

namespace {

// The processes this test started that are still running.
std::set<pid_t> Children() {
    // Built from a snapshot of /proc, so callers compare the sets taken before and after a step to
    // see which processes it started or ended.
    std::set<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        // A process may end between the directory listing and this open; its stat file is then
        // gone and the entry is skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid ...: the fields after the last ')'.
        const QByteArray text = stat.readAll();
        // The name in parentheses may itself hold blanks or parentheses, so the split starts two
        // characters past the last one. From "812 (ssh) S 700 ..." the fields are "S", the state,
        // and "700", the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // A process in state Z has ended but has not been waited for; it counts as gone here.
        // Grandchildren are not counted either, since the parent must be this process itself.
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toInt() == ::getpid()) children.insert(pid);
    }
    return children;
}

// Waits until the backend lists an adapter, as the background listing brings it.
std::vector<ListedAdapter> ListedWithin(RemoteBackend& backend, int milliseconds) {
    // Returns at the first list that is not empty, or an empty one once the time is up, so callers
    // check the size. The waits run the event loop, and the list is asked for once before any
    // waiting.
    QDeadlineTimer deadline(milliseconds);
    std::vector<ListedAdapter> listed = backend.List();
    while (listed.empty() && !deadline.hasExpired()) {
        QTest::qWait(20);
        listed = backend.List();
    }
    return listed;
}

// Reads one byte within five seconds; false when the adapter refused the read or none came.
bool ReadOne(OpenAdapter& adapter, std::uint8_t& byte) {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        std::uint32_t count = 0;
        // A new record for each try: the one before was either finished or cancelled, so no state
        // of an earlier read carries over.
        OVERLAPPED overlapped{};
        const bool done = adapter.Read(&byte, 1, &count, &overlapped);
        // A read that finishes with no byte is no failure; it falls through to the pause and is
        // tried again until the deadline.
        if (done && count == 1) return true;
        // Any error but a pending read ends the loop at once and stays the last error, which
        // sshKilledIsAPulledPlugThenItOpensAgain compares afterwards.
        if (!done && FT_W32_GetLastError(nullptr) != ERROR_IO_PENDING) return false;
        // The pending read still refers to byte, count and overlapped. It is cancelled before
        // count and overlapped go out of scope at the end of this round.
        if (!done) adapter.CancelIo();
        QTest::qWait(10);
    }
    return false;
}

// Writes bytes with the given parity through an open adapter and waits for the write.
bool WriteWith(OpenAdapter& adapter, std::uint8_t parity, const std::vector<std::uint8_t>& bytes) {
    // The parity carries the ninth bit: mark sends 1 and space sends 0. It is set before the bytes
    // are written, and a refused setting writes nothing.
    if (adapter.SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, parity) != FT_OK) return false;
    OVERLAPPED overlapped{};
    std::uint32_t written = 0;
    // A write may finish at once or stay pending. The pending one is waited for, so a caller can
    // change the parity for its next bytes after this returns. Fewer bytes written than given
    // counts as failure on both paths.
    if (!adapter.Write(bytes.data(), std::uint32_t(bytes.size()), &written, &overlapped)) {
        if (FT_W32_GetLastError(nullptr) != ERROR_IO_PENDING) return false;
        return adapter.GetOverlappedResult(&overlapped, &written, true) && written == bytes.size();
    }
    return written == bytes.size();
}

} // namespace

// Qt Test runs each private slot as a test of its own; a slot whose name ends in _data fills the
// rows for the slot named before that ending. The tests share no members: each builds its own
// backend, and its own bench where it needs one.
class RemoteAdapterTest : public QObject {
    Q_OBJECT
private slots:
    void hostNames_data();
    void hostNames();
    void sshArgumentsEndOptionsBeforeTheHost();
    void listsAndOpensABenchAdapter();
    void sshKilledIsAPulledPlugThenItOpensAgain();
    void namesLongerThanTheDeviceListHoldsAreLeftOut();
    void benchAnswers_data();
    void benchAnswers();
    void unreachableHosts_data();
    void unreachableHosts();
};

void RemoteAdapterTest::hostNames_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("an option of ssh") << QStringLiteral("-oProxyCommand=x") << false;
    QTest::newRow("a lone dash") << QStringLiteral("-") << false;
    QTest::newRow("a blank inside") << QStringLiteral("a b") << false;
    QTest::newRow("a tab") << QStringLiteral("bench\t1") << false;
    QTest::newRow("a line break") << QStringLiteral("bench\n-oProxyCommand=x") << false;
    QTest::newRow("empty") << QString() << false;
    // One row of 256 characters shows that this length is refused, not where the limit lies.
    QTest::newRow("too long") << QString(256, QLatin1Char('a')) << false;
    QTest::newRow("a name") << QStringLiteral("bench1") << true;
    QTest::newRow("a user and a name") << QStringLiteral("lab@bench1.example.org") << true;
    // Colons in a host are accepted although a colon also stands between host and serial number in
    // a listed name.
    QTest::newRow("an IPv6 address") << QStringLiteral("fe80::1") << true;
}

void RemoteAdapterTest::hostNames() {
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    // The refusal is a reason in words, and an empty one means that the host is accepted.
    QCOMPARE(varnek::driver::hostRefusal(host.toStdString()).empty(), accepted);
    // A refused host never reaches ssh: the backend reports it and starts nothing.
    RemoteBackend backend;
    std::vector<varnek::driver::HostReport> reports;
    // The reporter may be called from a thread other than the test's, so the reports are touched
    // under this mutex.
    std::mutex reportsMutex;
    backend.SetHostReporter([&](const varnek::driver::HostReport& report) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(report);
    });
    const std::set<pid_t> before = Children();
    // The program /bin/false exits at once with a failure, so an accepted name in these rows leads
    // to no real connection.
    qputenv("VARNEK_SSH", "/bin/false");
    backend.SetHosts({host.toStdString()});
    qunsetenv("VARNEK_SSH");
    if (!accepted) {
        QCOMPARE(Children(), before);
        QVERIFY(backend.Hosts().empty());
        std::lock_guard lock(reportsMutex);
        // There is no waiting here: the refusal must have been reported, once, by the time
        // SetHosts returns.
        QCOMPARE(reports.size(), std::size_t(1));
        QVERIFY(!reports.front().problem.empty());
    } else {
        QCOMPARE(backend.Hosts(), std::vector<std::string>{host.toStdString()});
    }
    // The reports and their mutex are declared after the backend and so are destroyed before it.
    // Without this the backend could still call a reporter that refers to them.
    backend.SetHostReporter(nullptr);
}

void RemoteAdapterTest::sshArgumentsEndOptionsBeforeTheHost() {
    qputenv("VARNEK_REMOTE_COMMAND", "/opt/varnek/bin/varnek");
    const std::vector<std::string> words = varnek::driver::bridgeCommand("lab@bench1");
    // Unset before the first comparison, because a failing comparison leaves the function and
    // would leave the variable set for later tests.
    qunsetenv("VARNEK_REMOTE_COMMAND");
    QCOMPARE(words.front(), std::string("ssh"));
    // After "--" ssh reads no more options of its own, so the next word can only be the host.
    const auto end = std::find(words.begin(), words.end(), std::string("--"));
    QVERIFY(end != words.end());
    QCOMPARE(std::vector<std::string>(end + 1, words.end()),
             (std::vector<std::string>{"lab@bench1", "/opt/varnek/bin/varnek", "bridge"}));
    // The options are searched for before "--" only, since behind it they would no longer be
    // options. BatchMode keeps ssh from asking for a password nobody could type, and
    // ConnectTimeout bounds the wait for a host.
    for (const char* option : {"BatchMode=yes", "ConnectTimeout=5"})
        QVERIFY2(std::find(words.begin(), end, std::string(option)) != end, option);
}

void RemoteAdapterTest::listsAndOpensABenchAdapter() {
    remote_test::Bench bench(QStringLiteral(VARNEK_TEST_BRIDGE_PATH));
    auto farEnd = bench.OnBench([] { return std::make_unique<FarEnd>("Varnek RS485", "BENCH01"); });
    QVERIFY(farEnd->Listening());
    RemoteBackend backend;
    backend.SetHosts({"bench"});
    const std::vector<ListedAdapter> listed = ListedWithin(backend, 15000);
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(listed.front().serial, std::string("bench:BENCH01"));
    QCOMPARE(listed.front().description, std::string("Varnek RS485"));
    QCOMPARE(listed.front().access, Access::Free);
    QVERIFY(backend.Problems().empty());

    // Neither a serial the bench did not list nor a host not named is opened.
    QVERIFY(!backend.Open("bench:OTHER"));
    QVERIFY(!backend.Open("elsewhere:BENCH01"));

    std::unique_ptr<OpenAdapter> adapter = backend.Open("bench:BENCH01");
    QVERIFY2(adapter, varnek::driver::TakeOpenRefusal().c_str());
    // The far end learns of the open a little later than the caller, so this is waited for rather
    // than checked once.
    QTRY_VERIFY_WITH_TIMEOUT(farEnd->Held(), 5000);
    // A frame: the address with ninth bit 1, the body with ninth bit 0.
    QVERIFY(WriteWith(*adapter, FT_PARITY_MARK, {0x01}));
    QVERIFY(WriteWith(*adapter, FT_PARITY_SPACE, {0x00, 0x00, 0x00, 0x00}));
    // One address and four body bytes make five characters; the count is awaited before the copy
    // is taken, so that none is missing from it.
    QTRY_COMPARE_WITH_TIMEOUT(farEnd->CharacterCount(), std::size_t(5), 5000);
    const auto characters = farEnd->Characters();
    QCOMPARE(characters.front().byte, std::uint8_t(0x01));
    QCOMPARE(characters.front().ninthBit, 1);
    for (std::size_t index = 1; index < characters.size(); ++index)
        QCOMPARE(characters[index].ninthBit, 0);

    // The module's bytes come back.
    QVERIFY(farEnd->Send(QByteArray("\x06", 1)));
    std::uint8_t received = 0;
    QVERIFY(ReadOne(*adapter, received));
    QCOMPARE(received, std::uint8_t(0x06));

    // A second client on the same adapter finds it busy.
    QVERIFY(!backend.Open("bench:BENCH01"));
    // Only the start of the reason is compared here; benchAnswers compares a whole one.
    QVERIFY(QString::fromStdString(varnek::driver::TakeOpenRefusal())
                .startsWith(QStringLiteral("busy on bench")));

    // Closing ends the conversation and ssh: the bench's adapter is free, no child is left.
    const std::set<pid_t> withListing = Children();
    adapter->Close();
    QTRY_VERIFY_WITH_TIMEOUT(!farEnd->Held(), 5000);
    QVERIFY(Children().size() < withListing.size());
    // With no hosts left the listing has to end as well, so here the set must become empty and not
    // just smaller.
    backend.SetHosts({});
    QTRY_VERIFY_WITH_TIMEOUT(Children().empty(), 5000);
}

void RemoteAdapterTest::sshKilledIsAPulledPlugThenItOpensAgain() {
    remote_test::Bench bench(QStringLiteral(VARNEK_TEST_BRIDGE_PATH));
    auto farEnd = bench.OnBench([] { return std::make_unique<FarEnd>("Varnek RS485", "BENCH02"); });
    RemoteBackend backend;
    backend.SetHosts({"bench"});
    QCOMPARE(ListedWithin(backend, 15000).size(), std::size_t(1));
    // Taken after the listing is up and before the open, so the difference to the later set is the
    // process of the open: with {101} before and {101, 102} after, it is 102.
    const std::set<pid_t> listingOnly = Children();
    std::unique_ptr<OpenAdapter> adapter = backend.Open("bench:BENCH02");
    QVERIFY(adapter);
    std::set<pid_t> conversation;
    for (const pid_t pid : Children())
        if (!listingOnly.contains(pid)) conversation.insert(pid);
    // Checked before the kill, which takes the first element and would have none in an empty set.
    QCOMPARE(conversation.size(), std::size_t(1));
    ::kill(*conversation.begin(), SIGKILL);

    // The adapter is gone as a pulled USB adapter is: reads and writes are refused.
    std::uint8_t byte = 0;
    QVERIFY(!ReadOne(*adapter, byte));
    // ReadOne also returns false when no byte came in time; the error tells the lost adapter from
    // a mere timeout.
    QCOMPARE(FT_W32_GetLastError(nullptr), std::uint32_t(ERROR_DEVICE_NOT_CONNECTED));
    QVERIFY(!WriteWith(*adapter, FT_PARITY_SPACE, {0x00}));
    adapter->Close();

    // The bench must have let go of the adapter first, or the new open could find it busy.
    QTRY_VERIFY_WITH_TIMEOUT(!farEnd->Held(), 5000);
    adapter = backend.Open("bench:BENCH02");
    QVERIFY2(adapter, varnek::driver::TakeOpenRefusal().c_str());
    QVERIFY(WriteWith(*adapter, FT_PARITY_MARK, {0x01}));
    // Exactly one character: the 0x00 refused after the kill did not reach the far end late.
    QTRY_COMPARE_WITH_TIMEOUT(farEnd->CharacterCount(), std::size_t(1), 5000);
    adapter->Close();
}

void RemoteAdapterTest::namesLongerThanTheDeviceListHoldsAreLeftOut() {
    remote_test::Bench bench(QStringLiteral(VARNEK_TEST_BRIDGE_PATH));
    const std::string longSerial(varnek::virtualbus::maximumSerialNumber, 'S');
    auto shortOne = bench.OnBench([] { return std::make_unique<FarEnd>("Varnek RS485", "S1"); });
    auto longOne = bench.OnBench([&] { return std::make_unique<FarEnd>("Varnek RS485", longSerial); });
    RemoteBackend backend;
    // The host has 26 characters. With the colon and "S1" that makes 29, which fits in 63; with
    // the 49-character serial it makes 76, which does not.
    const std::string host = "operator@bench.example.org";
    backend.SetHosts({host});
    // host:S1 fits the device list's 63 characters; host and the 49-character serial do not.
    const std::vector<ListedAdapter> listed = ListedWithin(backend, 15000);
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(listed.front().serial, host + ":S1");
}

void RemoteAdapterTest::benchAnswers_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("busy") << QByteArray("busy") << int(Access::Busy)
                          << QStringLiteral("busy on bench: minicom (pid 812) has it open");
    // Listed as free and still refused at the open: the listed state does not promise that an open
    // succeeds.
    QTest::newRow("refused") << QByteArray("refuse") << int(Access::Free)
                             << QStringLiteral("refused by bench: no permission to open /dev/ttyUSB0");
}

void RemoteAdapterTest::benchAnswers() {
    QFETCH(QByteArray, mode);
    QFETCH(int, access);
    QFETCH(QString, refusal);
    remote_test::Bench bench(QStringLiteral(VARNEK_TEST_BRIDGE_PATH));
    // Set before SetHosts, since a process started from there inherits the environment as it is at
    // that moment.
    qputenv("VARNEK_TEST_BRIDGE_MODE", mode);
    RemoteBackend backend;
    backend.SetHosts({"bench"});
    const std::vector<ListedAdapter> listed = ListedWithin(backend, 15000);
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(int(listed.front().access), access);
    QCOMPARE(int(backend.Probe("bench:HELD01")), access);
    // Takes away any reason left from before, so the comparison below sees that of this open.
    varnek::driver::TakeOpenRefusal();
    QVERIFY(!backend.Open("bench:HELD01"));
    QCOMPARE(QString::fromStdString(varnek::driver::TakeOpenRefusal()), refusal);
    // The refused open's ssh is reaped; only the listing's remains.
    QTRY_COMPARE_WITH_TIMEOUT(Children().size(), std::size_t(1), 5000);
}

void RemoteAdapterTest::unreachableHosts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no such host") << QStringLiteral("nohost") << QByteArray()
                                  << QStringLiteral(
                                         "ssh: Could not resolve hostname nohost: Name or service not known");
    QTest::newRow("no varnek on the bench")
        << QStringLiteral("nobridge") << QByteArray()
        << QStringLiteral("bash: line 1: %1: command not found").arg(VARNEK_TEST_BRIDGE_PATH);
    // Here the connection itself works, so the problem is worded by the backend; the other rows
    // expect the error line of ssh or of the bench's shell.
    QTest::newRow("a bridge that floods")
        << QStringLiteral("bench") << QByteArray("flood")
        << QStringLiteral("the bridge answered with something that is not a list");
}

void RemoteAdapterTest::unreachableHosts() {
    QFETCH(QString, host);
    QFETCH(QByteArray, mode);
    QFETCH(QString, problem);
    remote_test::Bench bench(QStringLiteral(VARNEK_TEST_BRIDGE_PATH));
    if (!mode.isEmpty()) qputenv("VARNEK_TEST_BRIDGE_MODE", mode);
    RemoteBackend backend;
    std::mutex reportsMutex;
    std::vector<varnek::driver::HostReport> reports;
    backend.SetHostReporter([&](const varnek::driver::HostReport& report) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(report);
    });
    backend.SetHosts({host.toStdString()});
    // The list stays empty in these rows, so ListedWithin could not tell when the attempt is over.
    // This waits for the hosts instead, up to 15 seconds.
    backend.WaitForHosts(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    const auto problems = backend.Problems();
    QCOMPARE(problems.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(problems.front().problem), problem);
    QVERIFY(backend.List().empty());
    // Told once, not again at each try, and the failed ssh reaped.
    QTest::qWait(200);
    {
        // The block frees the mutex before the wait below, so a reporter call made meanwhile is
        // not held up.
        std::lock_guard lock(reportsMutex);
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(reports.front().problem), problem);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Children().empty(), 5000);
    backend.SetHostReporter(nullptr);
}

// Supplies the application object whose event loop the waits in these tests run.
QTEST_MAIN(RemoteAdapterTest)
#include "tst_remote_adapter.moc"
