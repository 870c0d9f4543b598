// The protocol log of the main window: a multi-line text in a fixed-pitch font that wraps at the right
// edge and whose append at the end costs the same however long the log and its last line already are.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringView>

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // The whole text, exactly as set, appended and typed ("\r\n" kept).
    QString text() const;
    void setText(const QString& text);
    // Appends at the end without adding a line break.
    void append(QStringView text);
    qsizetype length() const;
    // Lines as shown: CR LF, a lone CR and a lone LF each end a line.
    qsizetype lineCount() const;
    // One line without its line break.
    QString line(qsizetype index) const;

private:
    QString text_;
};
