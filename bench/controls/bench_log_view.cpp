// Figures of the protocol log view: the time to append one 3-character reply "06 " and repaint, for a
// log of many short lines and for a log whose last line is long, as a long download leaves it, and for
// a log at its bound, where every append may drop the oldest lines; and the same appends to a
// QPlainTextEdit, the widget a Qt terminal would use, as the baseline.
#include "controls/log/LogView.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

// Counts the paints of the view's text area, so the figures show that every append was painted.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    long paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A log of short lines, each like a command's line with its reply: 20 characters with the CR LF.
QString shortLines(qsizetype length) {
    const QString line = QStringLiteral("\r\nRead EEPROM:  06 ");
    QString text;
    text.reserve(length + line.size());
    while (text.size() < length)
        text += line;
    return text;
}

// A log whose last line is one download's line of replies.
QString longLastLine(qsizetype lineLength) {
    QString text = QStringLiteral("\r\nRun:  06 \r\nWrite EEPROM File:  ");
    text.reserve(text.size() + lineLength + 3);
    while (text.size() < lineLength)
        text += QStringLiteral("06 ");
    return text;
}

// The log's font and its initial size in the window.
void ShowAsTheWindowDoes(QWidget& view) {
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(11);
    view.setFont(font);
    view.resize(537, 505);
    view.show();
}

// The view as the window shows it.
struct ShownLog {
    LogView view;
    PaintCounter counter;

    explicit ShownLog(const QString& text) {
        ShowAsTheWindowDoes(view);
        view.viewport()->installEventFilter(&counter);
        setText(text);
    }
    void setText(const QString& text) {
        view.setText(text);
        QCoreApplication::processEvents();
    }
    void append(QStringView text) { view.append(text); }
    qsizetype length() const { return view.length(); }
    qsizetype lastLineLength() const { return view.line(view.lineCount() - 1).size(); }
};

// The baseline: a read-only QPlainTextEdit, appended to at its end through a cursor as a terminal
// appends what comes (appendPlainText would start a new paragraph). Line ends are its own '\n'.
struct ShownPlainTextEdit {
    QPlainTextEdit view;
    PaintCounter counter;

    explicit ShownPlainTextEdit(const QString& text) {
        view.setReadOnly(true);
        view.setLineWrapMode(QPlainTextEdit::NoWrap);
        ShowAsTheWindowDoes(view);
        view.viewport()->installEventFilter(&counter);
        setText(text);
    }
    void setText(const QString& text) {
        QString lines = text;
        view.setPlainText(lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCoreApplication::processEvents();
    }
    void append(QStringView text) {
        QTextCursor end(view.document());
        end.movePosition(QTextCursor::End);
        QString lines = text.toString();
        end.insertText(lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        view.ensureCursorVisible();
    }
    // Each line end counts 2 characters, as "\r\n" does in the view, so both keep the same shape.
    qsizetype length() const {
        return view.document()->characterCount() - 1 + view.document()->blockCount() - 1;
    }
    qsizetype lastLineLength() const { return view.document()->lastBlock().length() - 1; }
};

// Appends one reply per iteration and lets the event loop repaint, as the program does per reply.
// The log is put back to its starting shape now and then, outside the timing, so that it does not
// drift away from the size being measured; for short lines the reply goes onto a fresh short line.
template <typename Shown>
void appendReplies(benchmark::State& state, const QString& start, bool startNewLines) {
    Shown log(start);
    const long paintsBefore = log.counter.paints;
    int repliesOnLine = 0;
    for (auto _ : state) {
        log.append(u"06 ");
        QCoreApplication::processEvents();
        if (startNewLines && ++repliesOnLine == 2) {
            state.PauseTiming();
            repliesOnLine = 0;
            log.append(u"\r\nRead EEPROM:  ");
            if (log.length() > start.size() + start.size() / 2 + 4096) log.setText(start);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        } else if (!startNewLines && log.length() > start.size() + start.size() / 10 + 4096) {
            state.PauseTiming();
            log.setText(start);
            state.ResumeTiming();
        }
    }
    state.counters["log_bytes"] = double(start.size());
    state.counters["last_line"] = double(log.lastLineLength());
    state.counters["paints_per_append"] =
        benchmark::Counter(double(log.counter.paints - paintsBefore) / double(state.iterations()));
}

// A log filled to its bound with short lines: every append goes on while the oldest lines are dropped
// now and then, a quarter of the bound at a time. The replies' appends are timed with the drops they
// make, so the mean shows whether their cost stays spread thin; `drops` counts every drop.
void appendAtTheBound(benchmark::State& state, qsizetype bound) {
    ShownLog log(shortLines(bound - 64));
    log.view.setMaximumLength(bound);
    QCoreApplication::processEvents();
    long drops = 0;
    int repliesOnLine = 0;
    for (auto _ : state) {
        qsizetype before = log.length();
        log.append(u"06 ");
        QCoreApplication::processEvents();
        if (log.length() < before) ++drops;
        // As for the short lines above: a new line scrolls the whole view, which is not timed.
        if (++repliesOnLine == 2) {
            state.PauseTiming();
            repliesOnLine = 0;
            before = log.length();
            log.append(u"\r\nRead EEPROM:  ");
            QCoreApplication::processEvents();
            if (log.length() < before) ++drops;
            state.ResumeTiming();
        }
    }
    state.counters["log_bytes"] = double(bound);
    state.counters["drops"] = double(drops);
}

void BM_AppendAtTheBound_1Mi(benchmark::State& state) {
    appendAtTheBound(state, qsizetype(1) << 20);
}
void BM_AppendAtTheBound_Default(benchmark::State& state) {
    appendAtTheBound(state, LogView::kDefaultMaximumLength);
}

void BM_AppendToShortLines_10KB(benchmark::State& state) {
    appendReplies<ShownLog>(state, shortLines(10 * 1024), true);
}
void BM_AppendToShortLines_10MB(benchmark::State& state) {
    appendReplies<ShownLog>(state, shortLines(10 * 1024 * 1024), true);
}
void BM_AppendToLongLine_10KB(benchmark::State& state) {
    appendReplies<ShownLog>(state, longLastLine(10 * 1024), false);
}
void BM_AppendToLongLine_1MB(benchmark::State& state) {
    appendReplies<ShownLog>(state, longLastLine(1024 * 1024), false);
}
void BM_PlainTextEdit_AppendToShortLines_10KB(benchmark::State& state) {
    appendReplies<ShownPlainTextEdit>(state, shortLines(10 * 1024), true);
}
void BM_PlainTextEdit_AppendToShortLines_10MB(benchmark::State& state) {
    appendReplies<ShownPlainTextEdit>(state, shortLines(10 * 1024 * 1024), true);
}
void BM_PlainTextEdit_AppendToLongLine_10KB(benchmark::State& state) {
    appendReplies<ShownPlainTextEdit>(state, longLastLine(10 * 1024), false);
}
void BM_PlainTextEdit_AppendToLongLine_1MB(benchmark::State& state) {
    appendReplies<ShownPlainTextEdit>(state, longLastLine(1024 * 1024), false);
}

BENCHMARK(BM_AppendToShortLines_10KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToShortLines_10MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToLongLine_10KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToLongLine_1MB)->Unit(benchmark::kMicrosecond);
// Long enough for several drops at the small bound; the default one starts just below its bound.
BENCHMARK(BM_AppendAtTheBound_1Mi)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_AppendAtTheBound_Default)->Unit(benchmark::kMicrosecond)->MinTime(2);
// The baseline is slow on long lines (it lays out the whole paragraph per append): a bounded time.
BENCHMARK(BM_PlainTextEdit_AppendToShortLines_10KB)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlainTextEdit_AppendToShortLines_10MB)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlainTextEdit_AppendToLongLine_10KB)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlainTextEdit_AppendToLongLine_1MB)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv) {
    // The view is shown, but never on a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
