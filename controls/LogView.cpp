// The protocol log widget: keeps the text and paints it.
#include "controls/LogView.h"

#include <QPainter>

// Keeps the log as one string and finds lines by scanning it from the start, so lineCount() and
// line() have to agree on what ends a line.
LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

LogView::~LogView() = default;

QString LogView::text() const {
    return text_;
}

void LogView::setText(const QString& text) {
    text_ = text;
    viewport()->update();
}

void LogView::append(QStringView text) {
    text_.append(text);
    viewport()->update();
}

qsizetype LogView::length() const {
    return text_.size();
}

qsizetype LogView::lineCount() const {
    qsizetype count = 1;
    for (qsizetype i = 0; i < text_.size(); ++i) {
        // Of a CR LF only the LF counts, so "a\r\nb" is 2 lines; an empty text is 1.
        if (text_[i] == u'\n' || (text_[i] == u'\r' && (i + 1 >= text_.size() || text_[i + 1] != u'\n')))
            ++count;
    }
    return count;
}

QString LogView::line(qsizetype index) const {
    qsizetype start = 0;
    qsizetype current = 0;
    // Runs one step past the last character so that the end of the text closes the last line; an
    // index out of range yields a null string.
    for (qsizetype i = 0; i <= text_.size(); ++i) {
        bool end = i == text_.size() || text_[i] == u'\n' || text_[i] == u'\r';
        if (!end) continue;
        if (current == index) return text_.mid(start, i - start);
        if (i < text_.size() && text_[i] == u'\r' && i + 1 < text_.size() && text_[i + 1] == u'\n') ++i;
        start = i + 1;
        ++current;
    }
    return {};
}
