// Reading files as one-byte records: contents in order, the end, and the numbered errors.
#include "runtime/ByteFile.h"
#include "runtime/Errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnek;

// Runs ByteFile against real files in a temporary folder: what it reads back, when it reports the
// end, and which error number and German text it raises. Files that must exist are made by write,
// which returns the path that Reset then opens. The reading loop asks Eof before each Read,
// because a Read at the end raises EInOutError, as a failed Reset or a second Close does. The
// error text function is also checked alone, without a ByteFile.
class ByteFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsEveryByteInOrder();
    void emptyFileIsAtEndAtOnce();
    void readPastEndIsError100();
    void openErrors_data();
    void openErrors();
    void closeTwiceFails();
    void errorTexts_data();
    void errorTexts();

private:
    QString write(const QByteArray& bytes);
    QTemporaryDir dir_;
    int files_ = 0;
};

QString ByteFileTest::write(const QByteArray& bytes) {
    // The counter gives each fixture a new name, so no test overwrites an earlier one's file.
    const QString path = dir_.filePath(QStringLiteral("f%1.bin").arg(files_++));
    QFile file(path);
    // qFatal aborts the run, since without its fixture a test would blame ByteFile. The QFile
    // closes on return, so the bytes are written out before the caller opens the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write fixture");
    return path;
}

void ByteFileTest::readsEveryByteInOrder() {
    // Larger than the read buffer, so refills are exercised.
    QByteArray bytes;
    // Adding i / 256 shifts the pattern by one every 256 bytes: byte 0 is 0, and byte 256 is 1793,
    // cut to 1. Neighbouring 256-byte blocks therefore differ.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 7 + i / 256));
    ByteFile file;
    file.Reset(write(bytes));
    QByteArray got;
    while (!file.Eof())
        got.append(char(file.Read()));
    file.Close();
    QCOMPARE(got, bytes);
    QVERIFY(!file.IsOpen());
}

void ByteFileTest::emptyFileIsAtEndAtOnce() {
    ByteFile file;
    file.Reset(write({}));
    QVERIFY(file.Eof());
    file.Close();
}

void ByteFileTest::readPastEndIsError100() {
    ByteFile file;
    file.Reset(write("\xAA"));
    QCOMPARE(int(file.Read()), 0xAA);
    try {
        file.Read();
        QFAIL("no error raised");
    } catch (const EInOutError& error) {
        QCOMPARE(error.ErrorCode(), 100);
        QCOMPARE(error.Message(), QStringLiteral("Versuch hinter dem Dateiende zu lesen"));
    }
}

void ByteFileTest::openErrors_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << dir_.filePath("nothing.bin") << 2 << "Datei nicht gefunden";
    QTest::newRow("missing folder") << dir_.filePath("nowhere/x.bin") << 2 << "Datei nicht gefunden";
    // Fails for root too, unlike a file without read permission.
    QTest::newRow("directory given as file") << dir_.path() << 5 << "Dateizugriff verweigert";
    QTest::newRow("empty name") << QString() << 3 << QString::fromUtf8("Ungültiger Dateiname");
    // The path here is a placeholder, replaced in the test, where the file it runs through is
    // created.
    QTest::newRow("path through a file") << QString() << 3 << QString::fromUtf8("Ungültiger Dateiname");
    QTest::newRow("name too long") << dir_.filePath(QString(5000, QLatin1Char('a'))) << 3
                                   << QString::fromUtf8("Ungültiger Dateiname");
}

void ByteFileTest::openErrors() {
    QFETCH(QString, path);
    QFETCH(int, number);
    QFETCH(QString, message);
    if (QByteArray(QTest::currentDataTag()) == "path through a file") path = write("x") + "/inner.bin";
    ByteFile file;
    try {
        file.Reset(path);
        QFAIL("no error raised");
    } catch (const EInOutError& error) {
        QCOMPARE(error.ErrorCode(), number);
        QCOMPARE(error.Message(), message);
    }
    // A failed Reset must leave the object closed, not half open.
    QVERIFY(!file.IsOpen());
}

void ByteFileTest::closeTwiceFails() {
    ByteFile file;
    file.Reset(write("ab"));
    file.Close();
    QVERIFY_THROWS_EXCEPTION(EInOutError, file.Close());
}

void ByteFileTest::errorTexts_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("4") << 4 << QString::fromUtf8("Zu viele geöffnete Dateien");
    QTest::newRow("101") << 101 << "Zu wenig Speicherplatz";
    QTest::newRow("106") << 106 << QString::fromUtf8("Ungültige numerische Eingabe");
    QTest::newRow("other") << 42 << "E/A-Fehler 42";
    // EIO has to be translated first: on Linux it is 5, which as a file error number would read as
    // access denied. The mapping gives 30, which gets the general text.
    QTest::newRow("EIO") << FileErrorFromErrno(EIO) << "E/A-Fehler 30";
}

void ByteFileTest::errorTexts() {
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(FileErrorText(number), text);
}

QTEST_APPLESS_MAIN(ByteFileTest)
#include "tst_byte_file.moc"
