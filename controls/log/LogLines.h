// The log's text kept exactly as given, with the start of every line, so that appending at the end and
// finding a line or a position's line stay cheap however long the text grows.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// CR LF is one line break; a lone CR and a lone LF each break a line too, while the text keeps every
// character as given. Positions count UTF-16 code units from the start of the text.
class LogLines {
public:
    LogLines();

    const QString& text() const { return text_; }
    qsizetype length() const { return text_.size(); }
    qsizetype lineCount() const { return qsizetype(starts_.size()); }

    qsizetype lineStart(qsizetype line) const { return starts_[size_t(line)]; }
    // End of the line's own characters, before its line break.
    qsizetype lineEnd(qsizetype line) const;
    qsizetype lineLength(qsizetype line) const { return lineEnd(line) - lineStart(line); }
    QStringView lineText(qsizetype line) const;
    // The line that holds a position; a position inside a line break belongs to the line it ends.
    qsizetype lineAt(qsizetype position) const;
    // The nearest position a caret may take: never between the CR and LF of one line break.
    qsizetype caretPosition(qsizetype position) const;

    void setText(const QString& text);
    // Returns the first line whose characters or start changed; all lines before it are as they were.
    qsizetype append(QStringView text);
    // Replaces the characters in [from, to) (caret positions) and returns the first changed line.
    qsizetype replace(qsizetype from, qsizetype to, QStringView text);
    // Drops the text before `position`, which is the start of a line or lies inside the last line,
    // and puts one line of `marker` (without line breaks) in its place. Lines after the one that
    // holds `position` keep their breaks and only move.
    void dropBefore(qsizetype position, QStringView marker);

private:
    // Records the start of every line that begins after a break found in [from, to).
    void findBreaks(qsizetype from, qsizetype to, std::vector<qsizetype>& starts) const;

    QString text_;
    std::vector<qsizetype> starts_;
};
