// Line bookkeeping of the log text: where each line starts, kept up to date on append and on edits.
#include "controls/log/LogLines.h"

#include <algorithm>
#include <iterator>

LogLines::LogLines() : starts_{0} {}

qsizetype LogLines::lineEnd(qsizetype line) const {
    if (line + 1 >= lineCount()) return text_.size();
    const qsizetype next = starts_[size_t(line + 1)];
    // A line feed right after a carriage return is always part of one CR LF break.
    const bool pair = next >= 2 && text_[next - 1] == u'\n' && text_[next - 2] == u'\r';
    return next - (pair ? 2 : 1);
}

QStringView LogLines::lineText(qsizetype line) const {
    return QStringView(text_).sliced(lineStart(line), lineLength(line));
}

qsizetype LogLines::lineAt(qsizetype position) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
    return std::max<qsizetype>(0, std::distance(starts_.begin(), after) - 1);
}

qsizetype LogLines::caretPosition(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, text_.size());
    if (position > 0 && position < text_.size() && text_[position - 1] == u'\r' && text_[position] == u'\n')
        return position - 1;
    return position;
}

void LogLines::setText(const QString& text) {
    text_ = text;
    starts_.assign(1, 0);
    findBreaks(0, text_.size(), starts_);
}

qsizetype LogLines::append(QStringView text) {
    if (text.isEmpty()) return lineCount() - 1;
    const qsizetype oldLength = text_.size();
    text_.append(text);
    qsizetype scanFrom = oldLength;
    // A lone CR at the old end and an LF at the start of the new text become one CR LF break: the empty
    // line the CR began now starts after the LF.
    if (oldLength > 0 && text_[oldLength - 1] == u'\r' && text.front() == u'\n') {
        starts_.back() = oldLength + 1;
        scanFrom = oldLength + 1;
    }
    const qsizetype firstChanged = lineCount() - 1;
    findBreaks(scanFrom, text_.size(), starts_);
    return firstChanged;
}

qsizetype LogLines::replace(qsizetype from, qsizetype to, QStringView text) {
    from = caretPosition(from);
    to = std::max(from, caretPosition(to));
    // Rescan from the line before the edit (its lone CR may pair with an LF at the edit's start) up to
    // the break that ends the line of the edit's end; lines after that keep their breaks and only move.
    const qsizetype firstLine = std::max<qsizetype>(0, lineAt(from) - 1);
    const qsizetype lastLine = lineAt(to);
    const bool lastIsFinal = lastLine + 1 >= lineCount();
    const qsizetype oldRegionEnd = lastIsFinal ? text_.size() : lineStart(lastLine + 1);
    const qsizetype delta = text.size() - (to - from);

    text_.replace(from, to - from, text.toString());

    std::vector<qsizetype> region;
    findBreaks(lineStart(firstLine), oldRegionEnd + delta, region);
    // A break found at the very end of the region is the start of the first line after it, already known.
    if (!lastIsFinal && !region.empty() && region.back() == oldRegionEnd + delta) region.pop_back();

    std::vector<qsizetype> following(starts_.begin() + lastLine + 1, starts_.end());
    starts_.resize(size_t(firstLine + 1));
    starts_.insert(starts_.end(), region.begin(), region.end());
    for (const qsizetype start : following)
        starts_.push_back(start + delta);
    return firstLine;
}

void LogLines::dropBefore(qsizetype position, QStringView marker) {
    position = std::clamp<qsizetype>(position, 0, text_.size());
    const qsizetype firstKept = lineAt(position);
    const qsizetype head = marker.size() + 2;
    const qsizetype shift = head - position;
    // Removing at the front only moves where the text begins; the marker then takes the room freed.
    text_.remove(0, position);
    text_.prepend(u"\r\n");
    text_.prepend(marker);
    std::vector<qsizetype> starts{0, head};
    starts.reserve(starts_.size() - size_t(firstKept) + 1);
    for (size_t line = size_t(firstKept) + 1; line < starts_.size(); ++line)
        starts.push_back(starts_[line] + shift);
    starts_ = std::move(starts);
}

void LogLines::findBreaks(qsizetype from, qsizetype to, std::vector<qsizetype>& starts) const {
    const QChar* characters = text_.constData();
    for (qsizetype i = from; i < to; ++i) {
        const char16_t c = characters[i].unicode();
        if (c == u'\r') {
            if (i + 1 < text_.size() && characters[i + 1] == u'\n') ++i;
            starts.push_back(i + 1);
        } else if (c == u'\n') {
            starts.push_back(i + 1);
        }
    }
}
