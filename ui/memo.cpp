/*
 * Keeps a memo's lines in a vector of strings and mirrors them into a Qt plain text editor, one
 * block per line. A change made by the program updates the vector first, then the editor, with the
 * memo's updating flag set so that the editor's change signal does not rebuild the vector. Text
 * the user types flows the other way, through that signal. Breaks of \r, \n or \r\n are split on
 * input and written as \r\n on output.
 */
#include "ui/memo.h"

#include "ui/application.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace ui {

// A break ends a line, and a final break opens no empty one: "a\r\nb\n" gives "a" and "b",
// "a\n\nb" gives "a", "" and "b", a lone "\n" gives one empty line, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        // \r\n counts as one break, while \n\r counts as two.
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

namespace {

std::string Join(const std::vector<std::string>& lines, bool trailing) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // With trailing set, the last line also gets a break, so that two lines give "a\r\nb\r\n"
        // rather than "a\r\nb".
        if (trailing || i + 1 < lines.size()) out += "\r\n";
    }
    return out;
}

// A fill by the program leaves no undo step: a log trimmed line by line would otherwise keep every
// line it ever showed in the document's undo history. What the user types is undone as before,
// until the program fills the memo again.
class ProgramFill {
public:
    explicit ProgramFill(QPlainTextEdit* editor) : document_(editor->document()) {
        enabled_ = document_->isUndoRedoEnabled();
        document_->setUndoRedoEnabled(false);
    }
    ~ProgramFill() { document_->setUndoRedoEnabled(enabled_); }
    ProgramFill(const ProgramFill&) = delete;
    ProgramFill& operator=(const ProgramFill&) = delete;

private:
    QTextDocument* document_;
    bool enabled_;
};

} // namespace

// An index out of range answers an empty string rather than failing.
std::string TMemoLines::operator[](int index) const {
    return index >= 0 && index < Count() ? lines_[static_cast<size_t>(index)] : std::string();
}

void TMemoLines::Add(const std::string& line) {
    // A line holding breaks becomes several, as the control shows it.
    std::vector<std::string> added = SplitLines(line);
    // An empty string still adds one empty line, so that each Add adds at least one.
    if (added.empty()) added.emplace_back();
    QPlainTextEdit* editor = memo_.Editor();
    for (const std::string& l : added) {
        lines_.push_back(l);
        if (editor == nullptr) continue;
        memo_.updating_ = true;
        const ProgramFill fill(editor);
        // The first line replaces what the control shows, so that its blocks stay one for one with
        // lines_, which Delete counts on.
        if (lines_.size() == 1) {
            editor->setPlainText(ToQt(l));
        } else {
            editor->appendPlainText(ToQt(l));
        }
        memo_.updating_ = false;
    }
}

void TMemoLines::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    lines_.erase(lines_.begin() + index);
    QPlainTextEdit* editor = memo_.Editor();
    if (editor == nullptr) return;
    // With no lines left, Show empties the control rather than leaving one empty block behind.
    if (lines_.empty()) {
        Show();
        return;
    }
    // Only that block goes, so that trimming a long log stays cheap.
    memo_.updating_ = true;
    const ProgramFill fill(editor);
    QTextCursor cursor(editor->document()->findBlockByNumber(index));
    // BlockUnderCursor also takes the break before the block. Block 0 has none, so for it the
    // selection is made again from its start to the start of the next block, taking the break
    // after it instead.
    cursor.select(QTextCursor::BlockUnderCursor);
    if (index == 0) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    memo_.updating_ = false;
}

void TMemoLines::Clear() {
    lines_.clear();
    Show();
}

void TMemoLines::Assign(const std::vector<std::string>& lines) {
    lines_.clear();
    for (const std::string& line : lines) {
        std::vector<std::string> parts = SplitLines(line);
        // Each entry is split as Add splits it, and an empty entry still counts as one line.
        if (parts.empty()) parts.emplace_back();
        lines_.insert(lines_.end(), parts.begin(), parts.end());
    }
    Show();
}

std::string TMemoLines::Text() const {
    // Has a break after the last line as well, so the file written by SaveToFile ends with one.
    return Join(lines_, true);
}

void TMemoLines::SetText(const std::string& text) {
    lines_ = SplitLines(text);
    Show();
}

bool TMemoLines::SaveToFile(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::string text = Text();
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // False when the file cannot be opened, not all of it is written, or closing fails. With no
    // lines the file is empty.
    return std::fclose(f) == 0 && written;
}

void TMemoLines::Show() {
    QPlainTextEdit* editor = memo_.Editor();
    if (editor == nullptr) return;
    memo_.updating_ = true;
    // No final break here, since the control would show it as an extra empty block.
    editor->setPlainText(ToQt(Join(lines_, false)));
    memo_.updating_ = false;
}

TMemo::TMemo(TControl* parent) : TControl(MakeWidget<QPlainTextEdit>(), parent), lines_(*this) {
    QObject::connect(Editor(), &QPlainTextEdit::textChanged, Editor(), [this] {
        if (updating_ || Editor() == nullptr) return;
        // The user typed: the lines follow the control.
        RunHandler([this] {
            const std::string text = FromQt(Editor()->toPlainText());
            lines_.lines_ = SplitLines(text);
            // The control shows an empty last block after a final break, which SplitLines drops.
            // So "a\n" gives "a" and "", keeping the lines equal to the control's blocks.
            if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) lines_.lines_.emplace_back();
        });
    });
}

QPlainTextEdit* TMemo::Editor() const {
    return static_cast<QPlainTextEdit*>(Widget());
}

std::string TMemo::Text() const {
    // Unlike TMemoLines::Text, this puts no break after the last line.
    return Join(lines_.lines_, false);
}

void TMemo::SetReadOnly(bool readOnly) {
    if (Editor()) Editor()->setReadOnly(readOnly);
}

bool TMemo::ReadOnly() const {
    return Editor() && Editor()->isReadOnly();
}

void TMemo::SetWordWrap(bool wrap) {
    if (Editor()) Editor()->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::ShowVerticalScrollBar() {
    if (Editor()) Editor()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TMemo::ScrollToEnd() {
    if (Editor()) Editor()->verticalScrollBar()->setValue(Editor()->verticalScrollBar()->maximum());
}

} // namespace ui
