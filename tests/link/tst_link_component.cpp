// The link component against the recording driver: the driver calls of the open and close
// sequences and of every property write, adapter texts and their cuts, WriteData's answers, and
// the debug messages that tell of failures.
#include "link/FTDIUSB.h"
#include "link/LinkState.h"
#include "testing/RecordingDriver.h"

#include <QtTest>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Calls() of an open at 750000 baud, joined by '|' in the order the link must make them. The comm
// state is written back with 500000, so the rate that was set reaches the driver through
// FT_SetBaudRate alone, after the comm state.
const QString kOpenCalls =
    QStringLiteral("Open(SER1)|FT_SetUSBParameters(65536,65536)|FT_SetLatencyTimer(2)|"
                   "FT_W32_GetCommState()|FT_W32_SetCommState(500000,8,0,1)|FT_SetBaudRate(750000)|"
                   "FT_W32_SetCommTimeouts(4294967295,4,0,0,0)|FT_Purge(3)");

// The messages of the link's category ("varnek.link") while it lives, with that category's
// debug level switched on or left as the program starts with it. Any thread may log.
class LinkMessages {
public:
    // An empty rule string leaves the category at the level the program starts with, which is what
    // the silent passes check. The handler in place before is kept, so that the destructor can
    // hand logging back to it.
    explicit LinkMessages(bool debugOn) {
        Texts().clear();
        QLoggingCategory::setFilterRules(debugOn ? QStringLiteral("varnek.link.debug=true") : QString());
        previous_ = qInstallMessageHandler(&LinkMessages::Collect);
    }
    ~LinkMessages() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    // A copy would restore the earlier handler and reset the filter rules a second time, while the
    // original still counts on both.
    LinkMessages(const LinkMessages&) = delete;
    LinkMessages& operator=(const LinkMessages&) = delete;

    // Hands out a copy made under the lock, so messages logged afterwards by another thread do not
    // change what the caller is looking at.
    QStringList Taken() {
        std::lock_guard lock(Guard());
        return Texts();
    }

private:
    // The lock and the texts are function statics because Collect is a static function without an
    // object. All instances therefore share one list, and two of them must not live at the same
    // time.
    static std::mutex& Guard() {
        static std::mutex guard;
        return guard;
    }
    static QStringList& Texts() {
        static QStringList texts;
        return texts;
    }
    // Qt takes a plain function pointer here. While it is installed, messages of other categories
    // are dropped rather than passed on to the earlier handler.
    static void Collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category == nullptr || qstrcmp(context.category, "varnek.link") != 0) return;
        std::lock_guard lock(Guard());
        Texts().append(text);
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace

// Runs one link at a time against one recording driver. A test calls Create first, brings the link
// into the state it needs, clears the record and then compares Calls() with the exact sequence it
// expects.
class LinkComponentTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDriver> driver;
    // Declared after the driver and so destroyed before it: a link that is still open closes its
    // adapter through the driver when it goes.
    std::unique_ptr<TFTDIUSB> link;

    // The order matters. The link lists the adapters while it is constructed, so the driver and
    // its devices must be in place by then; Create({}) gives a link that has cached a count of 0.
    // An earlier link must be gone before this is called again.
    void Create(std::vector<RecordingDriver::Device> devices = {{"Varnek RS485", "SER1"}}) {
        driver = std::make_unique<RecordingDriver>();
        driver->devices = std::move(devices);
        link = std::make_unique<TFTDIUSB>();
    }
    // Selects the first adapter and sets the rate while the link is closed, then clears the
    // record, so that Calls() starts with the open itself. A failing QVERIFY marks the test as
    // failed but returns from this helper only.
    void OpenAt750000() {
        link->SetDevice_Number(0);
        link->SetBaudrate(750000);
        driver->ClearCalls();
        link->SetEnabled(true);
        QVERIFY(link->Enabled());
    }
    // Takes the calls of the test's own thread, so reads that the receive side makes on another
    // thread cannot slip into the expected sequences.
    QString Calls() const { return driver->CallsOfThisThread().join('|'); }

private slots:
    // QtTest runs this after each test and each data row. The link goes first because its
    // destructor may still call the driver.
    void cleanup() {
        link.reset();
        driver.reset();
    }

    // The single List() of the construction is checked before anything else is asked. No adapter
    // has been selected yet, so the names are empty, while the serial number of index 1 can
    // already be answered.
    void creationReadsTheCountOnceWithDefaults() {
        Create({{"A", "1"}, {"B", "2"}});
        QCOMPARE(Calls(), QStringLiteral("List()"));
        QCOMPARE(link->Enabled(), false);
        QCOMPARE(link->Baudrate(), 9600u);
        QCOMPARE(link->WordLength(), Data_Bits_7);
        QCOMPARE(link->StopBits(), Stop_Bits_1);
        QCOMPARE(link->Parity(), Parity_NONE);
        QCOMPARE(link->RxEventCount(), 0u);
        QCOMPARE(link->RxDataCount(), 0);
        QCOMPARE(link->Device_Names(), QString());
        QCOMPARE(link->DeviceSerialNumber(1), QStringLiteral("2"));
    }

    // Checks the complete open sequence and what it writes to the comm state, then that switching
    // to the state the link is already in stays away from the driver.
    void openSequenceCallsInOrder() {
        Create();
        OpenAt750000();
        QCOMPARE(Calls(), kOpenCalls);
        // Only the four line fields of the comm state change; the rest goes back as read.
        FTDCB expected = RecordingDriver::InitialCommState();
        // Start from the state the driver hands out and change just these four fields. Their
        // values are the four arguments recorded for FT_W32_SetCommState in kOpenCalls.
        expected.BaudRate = 500000;
        expected.ByteSize = 8;
        expected.Parity = 0;
        expected.StopBits = 1;
        const FTDCB written = driver->LastCommState();
        // Comparing the whole structure also catches an open that resets a flag or a character
        // field it should have passed through.
        QVERIFY(std::memcmp(&expected, &written, sizeof(FTDCB)) == 0);

        driver->ClearCalls();
        // A second open on an open link, and further down a second close on a closed one, must
        // cause no driver call; otherwise the adapter would be opened or closed twice.
        link->SetEnabled(true);
        QCOMPARE(Calls(), QString());
        link->SetEnabled(false);
        QCOMPARE(Calls(), QStringLiteral("FT_W32_CloseHandle()"));
        QCOMPARE(link->Enabled(), false);
        driver->ClearCalls();
        link->SetEnabled(false);
        QCOMPARE(Calls(), QString());
    }

    // The expected calls show how far an open gets before it gives up, and what it has to undo on
    // the way out.
    void failedOpens_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("failOpen");
        QTest::addColumn<bool>("failTimeouts");
        QTest::addColumn<QString>("calls");
        // With nothing listed the serial number stays empty, and the link gives up without even
        // asking the driver to open.
        QTest::newRow("no adapter listed, empty serial") << QString() << false << false << QString();
        QTest::newRow("adapter cannot be opened") << "SER1" << true << false << "Open(SER1)";
        // The adapter is already open when the time-outs are refused, so the sequence has to end
        // with a close. The rate is 9600 because this test never sets one and the link keeps its
        // default.
        QTest::newRow("time-outs refused")
            << "SER1" << false << true
            << "Open(SER1)|FT_SetUSBParameters(65536,65536)|"
               "FT_SetLatencyTimer(2)|FT_W32_GetCommState()|FT_W32_SetCommState(500000,8,0,1)|FT_SetBaudRate("
               "9600)|"
               "FT_W32_SetCommTimeouts(4294967295,4,0,0,0)|FT_W32_CloseHandle()";
    }
    // An empty serial stands for an empty adapter list. The failure switches are set after the
    // link was created and its adapter selected, so they touch only the open.
    void failedOpens() {
        QFETCH(QString, serial);
        QFETCH(bool, failOpen);
        QFETCH(bool, failTimeouts);
        QFETCH(QString, calls);
        Create(serial.isEmpty() ? std::vector<RecordingDriver::Device>{}
                                : std::vector<RecordingDriver::Device>{{"D", "SER1"}});
        link->SetDevice_Number(0);
        QCOMPARE(link->Device_Serial(), serial);
        driver->failOpen = failOpen;
        driver->failTimeouts = failTimeouts;
        driver->ClearCalls();
        link->SetEnabled(true);
        QCOMPARE(link->Enabled(), false);
        QCOMPARE(Calls(), calls);
        // A failed open must leave the link closed for writing as well, not merely report itself
        // as disabled.
        QCOMPARE(link->WriteData(1, "x"), 0);
    }

    void longSerialOpensByItsFirst49Characters() {
        // The second adapter's serial number is the first one's cut to 49 characters.
        Create({{"D", std::string(60, 'S')}, {"E", std::string(49, 'S')}});
        // Selects the adapter with 60 characters. The link keeps 49 of them, and that is exactly
        // the full serial number of the second adapter, so the open finds an adapter under the cut
        // text.
        link->SetDevice_Number(0);
        QCOMPARE(link->Device_Serial(), QString(49, 'S'));
        driver->ClearCalls();
        link->SetEnabled(true);
        QVERIFY(Calls().startsWith(QStringLiteral("Open(%1)|").arg(QString(49, 'S'))));
        QCOMPARE(link->Enabled(), true);
    }

    // The lengths lie on both sides of the limit: 48 and 49 pass unchanged, 50 loses one character
    // and 63 loses fourteen.
    void adapterTextsAreCutTo49Characters_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        QTest::newRow("48") << 48 << 48;
        QTest::newRow("49") << 49 << 49;
        QTest::newRow("50") << 50 << 49;
        QTest::newRow("63") << 63 << 49;
    }
    void adapterTextsAreCutTo49Characters() {
        QFETCH(int, length);
        QFETCH(int, expected);
        std::string text;
        // The letters run from a to z and start over, so a text cut at the wrong end or shifted by
        // one does not compare equal.
        for (int i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        Create({{text, text}});
        // substr stops at the end of a shorter text, so one expression serves both cases: 48
        // characters stay 48, and 63 become the first 49.
        QCOMPARE(link->DeviceDescription(0), QString::fromStdString(text.substr(0, expected)));
        QCOMPARE(link->DeviceSerialNumber(0), QString::fromStdString(text.substr(0, expected)));
    }

    // An index counts as valid against the number of adapters found by the last listing. An
    // adapter attached since then stays invisible until Device_Count() lists again.
    void textsUseTheCachedCountOnly() {
        Create({});
        driver->devices = {{"Varnek RS485", "SER1"}};
        driver->ClearCalls();
        QCOMPARE(link->DeviceDescription(0), QString());
        QCOMPARE(link->DeviceSerialNumber(0), QString());
        QCOMPARE(Calls(), QString()); // attached after the count was cached
        QCOMPARE(link->Device_Count(), 1u);
        QCOMPARE(link->DeviceDescription(0), QStringLiteral("Varnek RS485"));
        QCOMPARE(link->DeviceSerialNumber(1), QString());
        // The count lists; the description is answered from the list the count took.
        QCOMPARE(Calls(), QStringLiteral("List()"));
        // A listing that fails counts as no adapters and replaces the cached 1, so index 0 is out
        // of range again and its description comes back empty.
        driver->failList = true;
        QCOMPARE(link->Device_Count(), 0u);
        QCOMPARE(link->DeviceDescription(0), QString());
    }

    // Writing a name or serial number does not store the argument: the link loads the texts of the
    // selected number again. A number past the end of the list, here 7 with two adapters, empties
    // both.
    void nameAndSerialWritesReloadFromTheList() {
        Create({{"First", "S1"}, {"Second", "S2"}});
        link->SetDevice_Number(1);
        QCOMPARE(link->Device_Names(), QStringLiteral("Second"));
        QCOMPARE(link->Device_Serial(), QStringLiteral("S2"));
        link->SetDevice_Names(QStringLiteral("anything"));
        link->SetDevice_Serial(QStringLiteral("anything"));
        QCOMPARE(link->Device_Names(), QStringLiteral("Second"));
        QCOMPARE(link->Device_Serial(), QStringLiteral("S2"));
        link->SetDevice_Number(7);
        QCOMPARE(link->Device_Names(), QString());
        QCOMPARE(link->Device_Serial(), QString());
    }

    // The property column picks the setter in propertyWrites: 0 word length, 1 stop bits, 2
    // parity, 3 baud rate. The recorded arguments are data bits, stop bits and parity, in that
    // order.
    void propertyWrites_data() {
        QTest::addColumn<int>("property");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("callWhileOpen");
        // Word length, stop bits and parity always send all three values; the others stay at
        // their defaults (7 data bits, one stop bit, no parity).
        QTest::newRow("word length 8") << 0 << int(Data_Bits_8) << "FT_SetDataCharacteristics(8,0,0)";
        QTest::newRow("word length 7") << 0 << int(Data_Bits_7) << "FT_SetDataCharacteristics(7,0,0)";
        // Two stop bits reach the driver as 2, but one stop bit as 0, so the property's meaning
        // cannot be read straight from the argument.
        QTest::newRow("two stop bits") << 1 << int(Stop_Bits_2) << "FT_SetDataCharacteristics(7,2,0)";
        QTest::newRow("one stop bit") << 1 << int(Stop_Bits_1) << "FT_SetDataCharacteristics(7,0,0)";
        QTest::newRow("parity none") << 2 << int(Parity_NONE) << "FT_SetDataCharacteristics(7,0,0)";
        QTest::newRow("parity odd") << 2 << int(Parity_ODD) << "FT_SetDataCharacteristics(7,0,1)";
        QTest::newRow("parity even") << 2 << int(Parity_EVEN) << "FT_SetDataCharacteristics(7,0,2)";
        QTest::newRow("parity mark") << 2 << int(Parity_MARK) << "FT_SetDataCharacteristics(7,0,3)";
        QTest::newRow("parity space") << 2 << int(Parity_SPACE) << "FT_SetDataCharacteristics(7,0,4)";
        QTest::newRow("baud rate") << 3 << 625000 << "FT_SetBaudRate(625000)";
        // 750000 is the rate the link was opened with. Setting it again is still sent; the link
        // does not filter out writes that change nothing.
        QTest::newRow("same baud rate again") << 3 << 750000 << "FT_SetBaudRate(750000)";
    }
    void propertyWrites() {
        QFETCH(int, property);
        QFETCH(int, value);
        QFETCH(QString, callWhileOpen);
        Create();
        // The same write runs twice, first on the closed link and then on the open one, so both
        // halves of the test use identical arguments.
        auto write = [&] {
            switch (property) {
            case 0:
                link->SetWordLength(TDataBits(value));
                break;
            case 1:
                link->SetStopBits(TStopBits(value));
                break;
            case 2:
                link->SetParity(TParity(value));
                break;
            default:
                link->SetBaudrate(std::uint32_t(value));
                break;
            }
        };
        driver->ClearCalls();
        write(); // closed: stored only
        QCOMPARE(Calls(), QString());
        // Read back before the open, because OpenAt750000 sets the rate itself and would overwrite
        // the value that the baud rate row has just stored.
        const int stored = property == 0   ? link->WordLength()
                           : property == 1 ? link->StopBits()
                           : property == 2 ? link->Parity()
                                           : int(link->Baudrate());
        QCOMPARE(stored, value);
        OpenAt750000();
        driver->ClearCalls();
        write();
        QCOMPARE(Calls(), callWhileOpen);
    }

    // Mark parity and 8 data bits set on a closed link leave the open sequence unchanged. They go
    // out with the next line format write, even though that write sets the stop bits to the value
    // they already have.
    void closedLineFormatIsNotSentOnOpen() {
        Create();
        link->SetParity(Parity_MARK);
        link->SetWordLength(Data_Bits_8);
        OpenAt750000();
        QCOMPARE(Calls(), kOpenCalls);
        link->SetStopBits(Stop_Bits_1);
        QCOMPARE(driver->CallsOfThisThread().last(), QStringLiteral("FT_SetDataCharacteristics(8,0,3)"));
    }

    // A parity that is none of TParity's values is refused, open or closed, and never reaches
    // the driver as a cast code: nothing is sent and the parity in force stays.
    void unknownParityIsRefused() {
        Create();
        link->SetParity(Parity_MARK);
        // Refused while closed: the getter must go on answering mark, which was set just before.
        QVERIFY(!link->SetParity(TParity(5)));
        QCOMPARE(link->Parity(), Parity_MARK);
        OpenAt750000();
        driver->ClearCalls();
        QVERIFY(!link->SetParity(TParity(0xFF)));
        QCOMPARE(Calls(), QString());
        QCOMPARE(link->Parity(), Parity_MARK);
        // Any of the three setters sends the complete format, so this shows what the link has
        // kept: the 3 is mark parity, not the value refused above.
        link->SetStopBits(Stop_Bits_1);
        QCOMPARE(Calls(), QStringLiteral("FT_SetDataCharacteristics(7,0,3)"));
    }

    // The driverCount column limits how many bytes the driver reports as written: UINT32_MAX lets
    // all three count, 2 makes WriteData answer 2. Where nothing was finished the answer is 0.
    void writeDataAnswers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<quint32>("driverCount");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("calls");
        using A = RecordingDriver::WriteAnswer;
        QTest::newRow("completes at once")
            << int(A::Complete) << quint32(UINT32_MAX) << 3 << "FT_W32_WriteFile(3:01 AB FF)";
        QTest::newRow("completes in part")
            << int(A::Complete) << quint32(2) << 2 << "FT_W32_WriteFile(3:01 AB FF)";
        // A write that the driver leaves pending is not a failure: its count is fetched with a
        // second call and the answer is the same as for one that completes at once.
        QTest::newRow("pending, then done") << int(A::Pending) << quint32(UINT32_MAX) << 3
                                            << "FT_W32_WriteFile(3:01 AB FF)|FT_W32_GetOverlappedResult(0)";
        // A refusal ends the write there. Nothing is pending, so there is no result to fetch and
        // nothing to cancel.
        QTest::newRow("refused") << int(A::Refuse) << quint32(UINT32_MAX) << 0
                                 << "FT_W32_WriteFile(3:01 AB FF)";
        QTest::newRow("never done: cancelled after the time limit")
            << int(A::NeverComplete) << quint32(UINT32_MAX) << 0
            << "FT_W32_WriteFile(3:01 AB FF)|FT_W32_CancelIo()";
        // The wait after the cancel is bounded too; the record stays the driver's until the close.
        QTest::newRow("never done, not even when cancelled")
            << int(A::NeverEnds) << quint32(UINT32_MAX) << 0
            << "FT_W32_WriteFile(3:01 AB FF)|FT_W32_CancelIo()";
    }
    void writeDataAnswers() {
        QFETCH(int, answer);
        QFETCH(quint32, driverCount);
        QFETCH(int, result);
        QFETCH(QString, calls);
        Create();
        QCOMPARE(link->WriteData(1, "\x01"), 0); // closed
        OpenAt750000();
        // Set after the open, so that the answer applies to the write under test and the record
        // then holds that write alone.
        driver->writeAnswer = RecordingDriver::WriteAnswer(answer);
        driver->writeCount = driverCount;
        driver->ClearCalls();
        const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF};
        QCOMPARE(link->WriteData(3, bytes), result);
        QCOMPARE(Calls(), calls);
        QVERIFY(link->Enabled()); // a failed write never closes the link
    }

    // The first byte goes out with mark parity and the other seven with space. They are written
    // one per call because the parity belongs to the whole line: a byte still on its way when the
    // parity changes would be recorded with the wrong one.
    void eachByteCarriesTheParityInForceWhenWritten() {
        Create();
        OpenAt750000();
        link->SetWordLength(Data_Bits_8);
        driver->ClearCalls();
        const std::uint8_t frame[] = {0x01, 0x00, 0x05, 0x03, 0x23, 0x01, 0xAB, 0xD7};
        link->SetParity(Parity_MARK);
        link->WriteData(1, &frame[0]);
        link->SetParity(Parity_SPACE);
        for (int i = 1; i < 8; ++i)
            link->WriteData(1, &frame[i]);
        const auto wire = driver->Wire();
        QCOMPARE(wire.size(), std::size_t(8));
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(wire[i].byte, frame[i]);
            QCOMPARE(wire[i].parity, i == 0 ? Parity_MARK : Parity_SPACE);
        }
    }

    // The size answered and the length read are limited separately. The read asks for at most 256
    // bytes, while a size of 300 is still answered as 300. An empty area is read too, with length
    // 0.
    void userAreaSize_data() {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("readCall");
        QTest::newRow("empty") << quint32(0) << 0 << "FT_EE_UARead(0)";
        QTest::newRow("fits the buffer") << quint32(100) << 100 << "FT_EE_UARead(100)";
        QTest::newRow("larger than the buffer") << quint32(300) << 300 << "FT_EE_UARead(256)";
        // 0x10005 is 65541, whose low 16 bits are 5. The read still asks for 256, so its limit is
        // applied to the full size and not to the cut one.
        QTest::newRow("cut to 16 bits") << quint32(0x10005) << 5 << "FT_EE_UARead(256)";
    }
    void userAreaSize() {
        QFETCH(quint32, size);
        QFETCH(int, result);
        QFETCH(QString, readCall);
        Create();
        driver->userAreaSize = size;
        driver->ClearCalls();
        QCOMPARE(link->EEUA_Size(), 0); // closed: nothing called
        QCOMPARE(Calls(), QString());
        OpenAt750000();
        driver->ClearCalls();
        QCOMPARE(int(link->EEUA_Size()), result);
        QCOMPARE(Calls(), QStringLiteral("FT_EE_UASize()|") + readCall);
    }

    // Writing either count resets it to 0 whatever the argument, and purges the matching direction
    // while the link is open: 1 for receiving, 2 for sending. On a closed link the driver is not
    // called.
    void countResetsPurgeWhileOpen() {
        Create();
        driver->ClearCalls();
        link->SetRxDataCount(5);
        link->SetTxDataCount(5);
        QCOMPARE(Calls(), QString());
        OpenAt750000();
        driver->Feed("abc");
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), 3, 5000);
        driver->ClearCalls();
        link->SetRxDataCount(1234);
        QCOMPARE(link->RxDataCount(), 0);
        link->SetTxDataCount(1234);
        QCOMPARE(link->TxDataCount(), 0);
        QCOMPARE(Calls(), QStringLiteral("FT_Purge(1)|FT_Purge(2)"));
        // New bytes count from 0 again and are the next ones read, so the reset has also thrown
        // away the "abc" that was waiting.
        driver->Feed("de");
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), 2, 5000);
        char buffer[4] = {};
        QCOMPARE(link->ReadData(4, buffer), 2u);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("de"));
    }

    // Each failure the link gets past without a word to its caller is told at debug level in
    // "varnek.link", and nothing is told while that level is off (the program's default).
    void failuresAreToldAtDebugLevelOnly_data() {
        // The failure column selects the way the test provokes the failure. The told text has to
        // appear somewhere within a message, not match it completely.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("told");
        QTest::newRow("adapter cannot be opened") << "open"
                                                  << "open: the adapter SER1 cannot be opened";
        QTest::newRow("time-outs refused") << "timeouts"
                                           << "open: setting the time-outs failed";
        QTest::newRow("write on a closed link") << "closed write"
                                                << "write of 1 bytes refused: the adapter is not open";
        QTest::newRow("write refused by the driver") << "refused write"
                                                     << "write of 3 bytes refused by the driver";
        QTest::newRow("write never done") << "endless write"
                                          << "write of 3 bytes not done within 1000 ms";
        QTest::newRow("receive ring full") << "ring full"
                                           << "receive ring full: 5 received bytes dropped";
    }
    void failuresAreToldAtDebugLevelOnly() {
        QFETCH(QString, failure);
        QFETCH(QString, told);
        // The silent pass comes first and the one with messages second, each with a driver and a
        // link of its own.
        for (const bool debugOn : {false, true}) {
            // Rules from the environment outrank the test's own: silence cannot be checked then.
            if (!debugOn && qEnvironmentVariableIsSet("QT_LOGGING_RULES")) continue;
            Create();
            // Created after the link, so what the construction may log is not counted. It stays
            // installed until the end of the pass.
            LinkMessages messages(debugOn);
            link->SetDevice_Number(0);
            driver->failOpen = failure == QLatin1String("open");
            driver->failTimeouts = failure == QLatin1String("timeouts");
            // Three failure names end in "write". The closed one is handled further down, because
            // it must not open the link; the other two need it open before the driver's answer is
            // changed.
            if (failure.endsWith(QLatin1String("write")) && failure != QLatin1String("closed write")) {
                OpenAt750000();
                driver->writeAnswer = failure == QLatin1String("refused write")
                                          ? RecordingDriver::WriteAnswer::Refuse
                                          : RecordingDriver::WriteAnswer::NeverComplete;
                const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF};
                QCOMPARE(link->WriteData(3, bytes), 0);
            } else if (failure == QLatin1String("closed write")) {
                QCOMPARE(link->WriteData(1, "x"), 0);
            } else if (failure == QLatin1String("ring full")) {
                // With the link closed no thread stores received bytes: this test is the receive side.
                const std::vector<std::uint8_t> bytes(varnek::link::ringSize + 5, 0x55);
                varnek::link::StoreReceived(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                QCOMPARE(link->RxDataCount(), qint64(varnek::link::ringSize));
            } else {
                // What remains is "open" and "timeouts": both switches were set above, and the
                // link has to stay closed.
                link->SetEnabled(true);
                QVERIFY(!link->Enabled());
            }
            const QStringList taken = messages.Taken();
            if (!debugOn) {
                // With the level off any message of the category fails the test, not just the
                // expected one.
                QVERIFY2(taken.isEmpty(), qPrintable(taken.join('\n')));
            } else {
                QVERIFY2(!taken.filter(told).isEmpty(), qPrintable(taken.join('\n')));
            }
            // QtTest calls cleanup only after the data row, but the row makes two passes. Without
            // this call the second Create would replace the driver while the first link still
            // lives.
            cleanup();
        }
    }

    // A link destroyed while open has to release the adapter itself, with exactly one close and no
    // other driver call.
    void destructionClosesTheAdapter() {
        Create();
        OpenAt750000();
        driver->ClearCalls();
        link.reset();
        QCOMPARE(Calls(), QStringLiteral("FT_W32_CloseHandle()"));
    }
};

QTEST_GUILESS_MAIN(LinkComponentTest)
#include "tst_link_component.moc"
